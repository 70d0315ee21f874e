#include "client/messages/message_deletion.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>

#include "client/db/db_test_support.h"
#include "client/main_window/main_message_work.h"
#include "client/main_window/message_centre_bridge.h"
#include "client/messages/message_folder.h"
#include "client/messages/message_request_ledger.h"
#include "client/messages/message_work.h"
#include "client/testing/fake_qzt_api.h"
#include "client/testing/scoped_time_zone.h"

namespace tavrin {
namespace {

using testing::MakeMsg;
using testing::MsgRows;
using testing::MsgTypedRows;

constexpr int64_t kBerlinMorning = 1457158089;       // 2016-03-05 07:08:09 CET
constexpr int64_t kBerlinNextMidnight = 1457218800;  // 2016-03-06 00:00:00

class MessageDeletionTest : public testing::DbTest {
 protected:
  int64_t Seed(const std::string& cid, int64_t time, int src = kMsgSrcCamera, int type = 3) {
    const int64_t id = db_->InsertMsgInfo(MakeMsg("me", src, cid, time, type));
    EXPECT_GT(id, 0);
    return id;
  }
  int Unsynced(const std::string& cid) {
    MsgInfoRows rows;
    return db_->GetUnsyncedMsgInfo("me", cid.c_str(), rows);
  }
  int Listed(int src) {
    MsgInfoRows rows;
    return db_->GetMsgInfoPage("me", src, 100, 0, rows);
  }
  // Both steps inline: the test sees each one's result at once.
  MessageWork& Work() {
    if (!work_) work_ = std::make_unique<InlineMessageWork>(*db_, &api_);
    return *work_;
  }
  MessageDeletion Deletion() { return MessageDeletion(Work(), "me"); }
  // The server's answer to a message deletion of `cid` at `time`, handled
  // as the main window's bridge handles it, on its own storage worker.
  void AnswerMessageDeletion(const std::string& cid, int64_t time) {
    ASSERT_EQ(DB::GetInstance()->Open(path().c_str()), 0);
    static const DeviceInfo device;
    MessageCentreBridge::Port port;
    port.sdk = [this]() -> QztApi* { return &api_; };
    port.runOnUi = [](std::function<void()> work) { work(); };
    port.findDevice = [](const std::string&) { return &device; };
    port.userName = [] { return std::string("me"); };
    MessageCentreBridge bridge(port, true, [](const std::list<MsgInfoRecord>&) { return 0; });
    DelMsgInfo answer;
    answer.cid = cid;
    answer.times = {time};
    answer.deleteFlag = true;
    bridge.OnDeleted(answer);
    bridge.WaitForStorage();
    bridge.Stop();
    DB::Release();
  }

  ScopedTimeZone berlin_{"Europe/Berlin"};
  FakeQztApi api_;
  std::unique_ptr<InlineMessageWork> work_;
  int64_t answeredId_ = 0;
};

TEST_F(MessageDeletionTest, OneMessageGoesOnlyOnceTheRequestIsSent) {
  const int64_t first = Seed("C1", 1000);
  const int64_t second = Seed("C1", 2000);

  api_.SetResult("DelMsgByCid", -1);
  Deletion().DeleteOne({"C1", 1000, first, false, {}});
  EXPECT_EQ(MsgRows(path()), "me/1/C1/1000 me/1/C1/2000");
  EXPECT_EQ(Unsynced("C1"), 1);  // kept for the later sync, and listed no more
  EXPECT_EQ(Listed(kMsgSrcCamera), 1);

  api_.SetResult("DelMsgByCid", 0);
  Deletion().DeleteOne({"C1", 2000, second, false, {}});
  // The row left marked goes with the next request of its device.
  EXPECT_EQ(MsgRows(path()), "");
  EXPECT_EQ(api_.Calls(), (std::vector<std::string>{"DelMsgByCid C1 1000", "DelMsgByCid C1 1000 2000"}));
}

TEST_F(MessageDeletionTest, DayEndsBeforeTheNextMidnightEverywhere) {
  const LocalDayRange day = LocalDayOf(kBerlinMorning);
  ASSERT_EQ(day.end, kBerlinNextMidnight);
  for (int64_t t : {day.start - 1, day.start, kBerlinMorning, day.end - 1, day.end}) Seed("C1", t);
  Seed("C2", kBerlinMorning);
  Seed("C3", kBerlinNextMidnight);  // nothing of that day: no request

  api_.SetResult("DelMsgByCid", -1);
  Deletion().DeleteDay({"C1", "C3"}, day);
  EXPECT_EQ(Unsynced("C1"), 3);  // start, morning, end - 1
  EXPECT_EQ(Unsynced("C3"), 0);

  api_.SetResult("DelMsgByCid", 0);
  Deletion().DeleteDay({"C1", "C2", "C3"}, day);
  EXPECT_EQ(MsgRows(path()), "me/1/C1/" + std::to_string(day.start - 1) + " me/1/C1/" +
                                 std::to_string(kBerlinNextMidnight) + " me/1/C3/" +
                                 std::to_string(kBerlinNextMidnight));
  const std::string times = std::to_string(day.start) + " " + std::to_string(kBerlinMorning) + " " +
                            std::to_string(day.end - 1);
  EXPECT_EQ(api_.Calls(), (std::vector<std::string>{"DelMsgByCid C1 " + times, "DelMsgByCid C1 " + times,
                                                    "DelMsgByCid C2 " + std::to_string(kBerlinMorning)}));
}

TEST_F(MessageDeletionTest, TabDeletionRemovesWhatWasSentAndMarksTheRest) {
  Seed("system", 100, kMsgSrcSystem);
  Seed("system", 200, kMsgSrcSystem);
  Seed("C1", 1000);
  Seed("C2", 1000);
  Seed("B1", 1000, kMsgSrcDoorbell);

  api_.SetResult("ClearMsgByCid", 0);
  Deletion().DeleteTab({"C1"}, kMsgSrcCamera);
  api_.SetResult("ClearMsgByCid", -1);
  Deletion().DeleteTab({"C2"}, kMsgSrcCamera);
  EXPECT_EQ(Unsynced("C2"), 1);
  EXPECT_EQ(MsgRows(path()), "me/0/system/100 me/0/system/200 me/1/C2/1000 me/2/B1/1000");

  api_.SetResult("DelMsgByCid", -1);
  Deletion().DeleteTab({}, kMsgSrcSystem);
  EXPECT_EQ(Unsynced("system"), 2);
  EXPECT_EQ(Listed(kMsgSrcSystem), 0);
  // The next try sends the marked rows with the new one.
  api_.SetResult("DelMsgByCid", 0);
  Seed("system", 300, kMsgSrcSystem);
  Deletion().DeleteTab({}, kMsgSrcSystem);
  EXPECT_EQ(Unsynced("system"), 0);
  EXPECT_EQ(api_.Calls(), (std::vector<std::string>{"ClearMsgByCid C1", "ClearMsgByCid C2",
                                                    "DelMsgByCid system 100 200", "DelMsgByCid system 100 200 300"}));
}

// A device tab takes every picture folder of its devices that no row left
// undeleted names, of any account: those its own rows named, one no row
// names (left by a deletion made on another client), one whose only row
// another account deleted; it keeps the one another account's row still
// shows, so the device's folder stays. Once that row is gone too, the next
// tab deletion takes the device's folder. Other devices are not touched,
// and a failed clear still takes the folders (the rows stay marked).
TEST_F(MessageDeletionTest, TabDeletionTakesEveryFolderOfItsDevicesNoRowNames) {
  const std::string root = dir_.File("snapshot");
  const auto folder = [&](const std::string& cid, int64_t time) {
    const std::string path = MessageFolder(root, cid, time);
    std::filesystem::create_directories(path);
    WriteFileBytes(path + "1.jpg", "jpeg");
    return path;
  };
  Seed("B1", 1000, kMsgSrcDoorbell);
  Seed("B1", 1100, kMsgSrcDoorbell, kMsgTypeCallMissed);
  ASSERT_GT(db_->InsertMsgInfo(MakeMsg("other", kMsgSrcDoorbell, "B1", 2000)), 0);
  const int64_t theirsDeleted = db_->InsertMsgInfo(MakeMsg("other", kMsgSrcDoorbell, "B1", 3000));
  ASSERT_EQ(db_->MarkMsgInfoDeletedById("other", theirsDeleted), 0);
  Seed("C1", 1000);
  const std::string ours = folder("B1", 1000), call = folder("B1", 1100), named = folder("B1", 2000);
  const std::string nameless = folder("B1", 1600000000), theirs = folder("B1", 3000);
  const std::string camera = folder("C1", 1000), cameraNameless = folder("C1", 1600000000);

  api_.SetResult("ClearMsgByCid", -1);
  Deletion().DeleteTab({"B1"}, kMsgSrcDoorbell, root);
  for (const std::string& gone : {ours, call, nameless, theirs}) EXPECT_FALSE(std::filesystem::exists(gone)) << gone;
  EXPECT_TRUE(std::filesystem::exists(named + "1.jpg"));
  EXPECT_TRUE(std::filesystem::exists(camera + "1.jpg"));
  EXPECT_TRUE(std::filesystem::exists(cameraNameless + "1.jpg"));
  EXPECT_EQ(Unsynced("B1"), 1);

  ASSERT_EQ(db_->DeleteMsgInfo("other", "B1", -1), 0);
  api_.SetResult("ClearMsgByCid", 0);
  Deletion().DeleteTab({"B1"}, kMsgSrcDoorbell, root);
  EXPECT_FALSE(std::filesystem::exists(DeviceFolder(root, "B1")));
  EXPECT_TRUE(std::filesystem::exists(cameraNameless + "1.jpg"));
  EXPECT_EQ(MsgRows(path()), "me/1/C1/1000");
}

// Inline, noting how many device folders are left at each request, and
// closing when the test says so.
class FolderCountingWork : public InlineMessageWork {
 public:
  FolderCountingWork(DB& db, QztApi& api, std::function<int()> folders)
      : InlineMessageWork(db, &api), folders_(std::move(folders)) {}
  void Send(Request request) override {
    foldersAtSends.push_back(folders_());
    InlineMessageWork::Send(std::move(request));
  }
  const std::atomic<bool>* closing() const override { return &closing_; }
  std::atomic<bool> closing_{false};
  std::vector<int> foldersAtSends;

 private:
  std::function<int()> folders_;
};

// A tab of many devices: every clear goes before the first folder is
// swept, and a close ends the sweep, whose folders a later deletion takes.
TEST_F(MessageDeletionTest, ATabsClearsGoBeforeItsFoldersAreSweptAndACloseEndsTheSweep) {
  const std::string root = dir_.File("snapshot");
  const std::vector<std::string> cids{"C1", "C2", "C3"};
  const auto seed = [&] {
    for (const std::string& cid : cids) {
      Seed(cid, 1000);
      std::filesystem::create_directories(MessageFolder(root, cid, 1000));
      WriteFileBytes(MessageFolder(root, cid, 1000) + "1.jpg", "jpeg");
    }
  };
  const auto devicesLeft = [&] {
    int left = 0;
    for (const std::string& cid : cids) left += std::filesystem::exists(DeviceFolder(root, cid)) ? 1 : 0;
    return left;
  };
  for (const bool closing : {false, true}) {
    SCOPED_TRACE(closing ? "closing" : "open");
    seed();
    api_.ClearCalls();
    FolderCountingWork work(*db_, api_, devicesLeft);
    work.closing_ = closing;
    MessageDeletion(work, "me").DeleteTab(cids, kMsgSrcCamera, root);
    EXPECT_EQ(api_.Calls(), (std::vector<std::string>{"ClearMsgByCid C1", "ClearMsgByCid C2", "ClearMsgByCid C3"}));
    EXPECT_EQ(work.foldersAtSends, std::vector<int>(3, 3));
    EXPECT_EQ(MsgRows(path()), "");
    EXPECT_EQ(devicesLeft(), closing ? 3 : 0);
  }
  InlineMessageWork later(*db_, &api_);
  MessageDeletion(later, "me").DeleteTab(cids, kMsgSrcCamera, root);
  EXPECT_EQ(devicesLeft(), 0);
}

// Doorbell call records come from the caller list, not the message list: a
// message deletion would leave them on the server, to come back with the
// next sign-in. Each goes by the caller deletion of its call time, whichever
// way it is deleted; the device's messages still go by message deletion.
TEST_F(MessageDeletionTest, CallRecordsAreDeletedOnePerCallTimeByTheCallerRequest) {
  const LocalDayRange day = LocalDayOf(kBerlinMorning);
  const std::string morning = std::to_string(kBerlinMorning);
  const struct {
    const char* name;
    std::function<void(MessageDeletion&)> remove;
    std::vector<std::string> calls;
  } cases[] = {
      {"one", [this](MessageDeletion& d) { d.DeleteOne({"B1", kBerlinMorning + 60, answeredId_, true, {}}); },
       {"DelDoorBellCallerByTime B1 " + std::to_string(kBerlinMorning + 60)}},
      {"day", [day](MessageDeletion& d) { d.DeleteDay({"B1"}, day); },
       {"DelMsgByCid B1 " + morning, "DelDoorBellCallerByTime B1 " + std::to_string(kBerlinMorning + 60),
        "DelDoorBellCallerByTime B1 " + std::to_string(kBerlinMorning + 120)}},
      {"tab", [](MessageDeletion& d) { d.DeleteTab({"B1"}, kMsgSrcDoorbell); },
       {"ClearMsgByCid B1", "DelDoorBellCallerByTime B1 " + std::to_string(kBerlinMorning + 60),
        "DelDoorBellCallerByTime B1 " + std::to_string(kBerlinMorning + 120)}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(db_->DeleteMsgInfo("me", nullptr, -1), 0);
    Seed("B1", kBerlinMorning, kMsgSrcDoorbell, 3);
    answeredId_ = Seed("B1", kBerlinMorning + 60, kMsgSrcDoorbell, kMsgTypeCallAnswered);
    Seed("B1", kBerlinMorning + 120, kMsgSrcDoorbell, kMsgTypeCallMissed);
    api_.ClearCalls();
    MessageDeletion deletion = Deletion();
    c.remove(deletion);
    EXPECT_EQ(api_.Calls(), c.calls);
  }
  // A call whose request is refused stays marked, and the sync sends it again.
  ASSERT_EQ(db_->DeleteMsgInfo("me", nullptr, -1), 0);
  const int64_t missed = Seed("B1", kBerlinMorning, kMsgSrcDoorbell, kMsgTypeCallMissed);
  api_.SetResult("DelDoorBellCallerByTime", -1);
  Deletion().DeleteOne({"B1", kBerlinMorning, missed, true, {}});
  EXPECT_EQ(Unsynced("B1"), 1);
  api_.SetResult("DelDoorBellCallerByTime", 0);
  api_.ClearCalls();
  Deletion().SyncMarked({"B1", "C9"});
  EXPECT_EQ(api_.Calls(), std::vector<std::string>{"DelDoorBellCallerByTime B1 " + morning});
  EXPECT_EQ(MsgRows(path()), "");
}

// A ring message and the call record of the same second are two rows with
// two requests: deleting one keeps the other, here and on the server, and
// the server's answer to a message deletion removes messages only.
TEST_F(MessageDeletionTest, OneRowOfASecondGoesAloneAndTheDayTakesBoth) {
  const int64_t t = kBerlinMorning;
  const std::string at = std::to_string(t);
  const std::string ring = "B1/3/" + at, call = "B1/15/" + at;
  const std::string byMessage = "DelMsgByCid B1 " + at, byCaller = "DelDoorBellCallerByTime B1 " + at;
  enum Fixture { kRingOnly, kCallOnly, kBoth };
  enum Action { kDeleteRing, kDeleteCall, kDeleteDay };
  const struct {
    Fixture fixture;
    Action action;
    std::vector<std::string> calls;
    std::string left;            // rows after the requests went out
    std::string leftAfterAnswer;  // ... and after the server's answer to a message deletion of `t`
  } cases[] = {
      {kRingOnly, kDeleteRing, {byMessage}, "", ""},
      {kRingOnly, kDeleteDay, {byMessage}, "", ""},
      {kCallOnly, kDeleteCall, {byCaller}, "", ""},
      {kCallOnly, kDeleteDay, {byCaller}, "", ""},
      {kBoth, kDeleteRing, {byMessage}, call, call},
      {kBoth, kDeleteCall, {byCaller}, ring, ""},
      {kBoth, kDeleteDay, {byMessage, byCaller}, "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "fixture " << c.fixture << " action " << c.action);
    ASSERT_EQ(db_->DeleteMsgInfo("me", nullptr, -1), 0);
    const int64_t ringId = c.fixture != kCallOnly ? Seed("B1", t, kMsgSrcDoorbell, 3) : 0;
    const int64_t callId = c.fixture != kRingOnly ? Seed("B1", t, kMsgSrcDoorbell, kMsgTypeCallAnswered) : 0;
    api_.ClearCalls();
    if (c.action == kDeleteRing) Deletion().DeleteOne({"B1", t, ringId, false, {}});
    if (c.action == kDeleteCall) Deletion().DeleteOne({"B1", t, callId, true, {}});
    if (c.action == kDeleteDay) Deletion().DeleteDay({"B1"}, LocalDayOf(t));
    EXPECT_EQ(api_.Calls(), c.calls);
    EXPECT_EQ(MsgTypedRows(path()), c.left);
    // The call record left by the ring's deletion is not the server's to
    // take with a message deletion of that second.
    AnswerMessageDeletion("B1", t);
    EXPECT_EQ(MsgTypedRows(path()), c.leftAfterAnswer);
  }
}

// Each request removes only rows of its kind: a refused caller deletion
// leaves the call record marked for the sync even when the message
// deletion of the same second went out.
TEST_F(MessageDeletionTest, ARefusedRequestKeepsItsKindOfRowMarked) {
  const int64_t t = kBerlinMorning;
  Seed("B1", t, kMsgSrcDoorbell, 3);
  Seed("B1", t, kMsgSrcDoorbell, kMsgTypeCallMissed);
  api_.SetResult("DelDoorBellCallerByTime", -1);
  Deletion().DeleteDay({"B1"}, LocalDayOf(t));
  EXPECT_EQ(MsgTypedRows(path()), "B1/16/" + std::to_string(t) + "+deleted");
  api_.SetResult("DelDoorBellCallerByTime", 0);
  Deletion().SyncMarked({"B1"});
  EXPECT_EQ(MsgTypedRows(path()), "");
}

// The ledger hears of a deletion before its rows are marked, so a page
// asked before it cannot bring them back.
TEST_F(MessageDeletionTest, TheLedgerHearsOfEachDeletionFirst) {
  MessageRequestLedger ledger;
  ledger.Asked("C1", 0);
  ledger.Sent("C1", 0, true, ledger.Connection());
  const LocalDayRange day = LocalDayOf(kBerlinMorning);
  MessageDeletion(Work(), "me", &ledger).DeleteDay({"C1"}, day);
  PushMessage inDay, before;
  inDay.time = static_cast<int32_t>(kBerlinMorning);
  before.time = static_cast<int32_t>(day.start - 1);
  std::vector<PushMessage> page{inDay, before};
  std::vector<int64_t> kept;
  ledger.Store("C1", page, [&](const std::vector<PushMessage>& rows, bool) {
    for (const PushMessage& m : rows) kept.push_back(m.time);
  });
  EXPECT_EQ(kept, std::vector<int64_t>{day.start - 1});
}


// The program ends after `sends` requests: the rest is never written, as
// when it is killed (the store keeps what it wrote).
class KilledAfterSends : public InlineMessageWork {
 public:
  KilledAfterSends(DB& db, QztApi& api, int sends) : InlineMessageWork(db, &api), left_(sends) {}
  void Send(Request request) override {
    if (left_-- > 0) InlineMessageWork::Send(std::move(request));
  }

 private:
  int left_;
};

MessageSummary ListedAt(const std::string& cid, int64_t time) {
  MessageSummary summary;
  summary.cid = cid;
  summary.time = time;
  summary.msgType = 3;
  return summary;
}

// "Delete all" on the Camera tab of C1 and C2, and the program's end before
// C2's clear was written. C2 was known up to 2500 at the click (stored rows
// up to 2000, the summary list up to 2500); the server holds an older
// message (500) the client never fetched. A closing program writes the
// clear before the connection goes; a killed one leaves C2 cleared up to
// 2500, and the next sign-in clears C2 only when its list shows nothing
// newer, else deletes the times up to 2500 alone and keeps the newer one. A
// clear the SDK refused at the click (offline) leaves the rows' times.
TEST_F(MessageDeletionTest, ATabClearNotWrittenBeforeTheEndGoesAtTheNextSignInNeverPastTheClick) {
  const struct {
    const char* name;
    bool closed;             // a confirmed close, else a kill after the first request
    int32_t clickResult;     // ClearMsgByCid at the click
    std::vector<int64_t> listedAfter;  // C2 in the next sign-in's summary list
    std::vector<std::string> atClick;
    std::string markedAfterClick;  // rows left marked by the click
    std::vector<std::string> atSignIn;
    // Rows after the sign-in's requests were written, a page of what the
    // server held of C2 stored meanwhile.
    std::string left;
  } cases[] = {
      {"closed", true, 0, {3000}, {"ClearMsgByCid C1", "ClearMsgByCid C2"}, "", {}, "C2/3/3000"},
      {"killed, nothing newer", false, 0, {500, 2500}, {"ClearMsgByCid C1"}, "C2/3/1000+deleted C2/3/2000+deleted",
       {"ClearMsgByCid C2"}, ""},
      {"killed, a newer one", false, 0, {500, 2500, 3000}, {"ClearMsgByCid C1"},
       "C2/3/1000+deleted C2/3/2000+deleted", {"DelMsgByCid C2 500 1000 2000 2500"}, "C2/3/3000"},
      // Both refused: the rows' times go; what was never fetched stays.
      {"offline", false, QZT_ERROR_NOT_LOGIN, {500, 2500, 3000}, {"ClearMsgByCid C1", "ClearMsgByCid C2"},
       "C1/3/1000+deleted C2/3/1000+deleted C2/3/2000+deleted", {"DelMsgByCid C1 1000", "DelMsgByCid C2 1000 2000"},
       "C2/3/500 C2/3/2500 C2/3/3000"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(db_->DeleteMsgInfo("me", nullptr, -1), 0);
    for (const char* cid : {"C1", "C2"}) ASSERT_EQ(db_->DropClearMark("me", cid, INT64_MAX), 0);
    Seed("C1", 1000);
    Seed("C2", 1000);
    Seed("C2", 2000);
    MessageRequestLedger ledger;
    ledger.Listed({{"C1", 1000}, {"C2", 2500}});
    api_.ClearCalls();
    api_.SetResult("ClearMsgByCid", c.clickResult);
    if (c.closed) {
      ASSERT_EQ(DB::GetInstance()->Open(path().c_str()), 0);
      // The sender's clock stands still: one request a second holds C2's.
      MainMessageWork::Pacing pacing;
      pacing.clock.nowMs = [] { return int64_t{0}; };
      pacing.perSecond = 1;
      MainMessageWork work(&api_, true, [](const std::list<MsgInfoRecord>&) { return 0; }, nullptr, pacing);
      MessageDeletion(work, "me", &ledger).DeleteTab({"C1", "C2"}, kMsgSrcCamera);
      work.storage().WaitIdle();
      EXPECT_LE(api_.Count("ClearMsgByCid"), 1);
      work.Stop();
      DB::Release();
    } else {
      KilledAfterSends work(*db_, api_, c.clickResult == 0 ? 1 : 2);
      MessageDeletion(work, "me", &ledger).DeleteTab({"C1", "C2"}, kMsgSrcCamera);
    }
    EXPECT_EQ(api_.Calls(), c.atClick);
    EXPECT_EQ(MsgTypedRows(path()), c.markedAfterClick);
    int64_t upTo = 0;
    EXPECT_EQ(db_->GetClearMark("me", "C2", &upTo), c.closed || c.clickResult != 0 ? 0 : 1);
    if (!c.closed && c.clickResult == 0) EXPECT_EQ(upTo, 2500);

    // The next sign-in: a page of C2 before the deletions go is stored
    // deleted up to the mark; the device list's sync leaves those to the
    // summary list's.
    api_.SetResult("ClearMsgByCid", 0);
    api_.ClearCalls();
    std::list<MsgInfoRecord> page;
    for (int64_t time : c.listedAfter) page.push_back(MakeMsg("me", kMsgSrcCamera, "C2", time));
    ASSERT_EQ(db_->InsertMsgInfoList(page), 0);
    InlineMessageWork signIn(*db_, &api_);
    MessageDeletion(signIn, "me").SyncMarked({"C1", "C2"});
    std::vector<MessageSummary> summaries{ListedAt("C1", 5000)};
    for (int64_t time : c.listedAfter) summaries.push_back(ListedAt("C2", time));
    MessageRequestLedger signInLedger;
    SendClearMarks(signIn, *db_, "me", summaries, &signInLedger);
    EXPECT_EQ(api_.Calls(), c.atSignIn);
    EXPECT_EQ(db_->GetClearMark("me", "C2", &upTo), 0);
    EXPECT_EQ(MsgTypedRows(path()), c.left);
  }
}

// Requests wait their turn; the test sends them.
class DeferredSends : public InlineMessageWork {
 public:
  DeferredSends(DB& db, QztApi& api) : InlineMessageWork(db, &api) {}
  void Send(Request request) override { waiting_.push_back(std::move(request)); }
  void SendAll() {
    for (Request& request : waiting_) InlineMessageWork::Send(std::move(request));
    waiting_.clear();
  }

 private:
  std::vector<Request> waiting_;
};

// A page asked after the click but before its clear left is answered with
// what the server held then: its rows never come back, whether the clear
// left from the click or from the next sign-in's mark.
TEST_F(MessageDeletionTest, APageAskedWhileAClearWaitedBringsNothingBack) {
  for (const bool atSignIn : {false, true}) {
    SCOPED_TRACE(atSignIn ? "at the sign-in" : "at the click");
    ASSERT_EQ(db_->DeleteMsgInfo("me", nullptr, -1), 0);
    Seed("C1", 1000);
    MessageRequestLedger ledger;
    ledger.Listed({{"C1", 1000}});
    DeferredSends work(*db_, api_);
    if (atSignIn) {
      ASSERT_EQ(db_->KeepClearMarks("me", {{"C1", 1000}}), 0);
      SendClearMarks(work, *db_, "me", {ListedAt("C1", 1000)}, &ledger);
    } else {
      MessageDeletion(work, "me", &ledger).DeleteTab({"C1"}, kMsgSrcCamera);
    }
    ASSERT_TRUE(ledger.Asked("C1", 0));
    ledger.Sent("C1", 0, true, ledger.Connection());
    work.SendAll();
    std::vector<PushMessage> page(1);
    page[0].time = 1000;
    std::vector<int64_t> kept;
    ledger.Store("C1", page, [&](const std::vector<PushMessage>& rows, bool) {
      for (const PushMessage& m : rows) kept.push_back(m.time);
    });
    EXPECT_TRUE(kept.empty());
  }
}

// A kill after the click kept its clear marks but before it marked the
// rows (a large tab takes a second or more): the next sign-in marks the rows
// the click knew of and goes on as after any kill; a row newer than the
// mark stays shown.
TEST_F(MessageDeletionTest, AKillBeforeTheRowsWereMarkedStillClearsAtTheNextSignIn) {
  const struct {
    const char* name;
    std::vector<int64_t> listed;  // C2 in the next sign-in's summary list
    std::vector<std::string> atSignIn;
    std::string left;
  } cases[] = {
      {"nothing newer", {500, 2500}, {"ClearMsgByCid C2"}, ""},
      {"a newer one", {500, 2500, 3000}, {"DelMsgByCid C2 500 1000 2000 2500"}, "C2/3/3000"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(db_->DeleteMsgInfo("me", nullptr, -1), 0);
    Seed("C2", 1000);
    Seed("C2", 2000);
    ASSERT_EQ(db_->KeepClearMarks("me", {{"C2", 2500}}), 0);
    if (c.listed.back() > 2500) Seed("C2", c.listed.back());  // a page after the restart
    api_.ClearCalls();
    std::vector<MessageSummary> summaries;
    for (int64_t time : c.listed) summaries.push_back(ListedAt("C2", time));
    InlineMessageWork signIn(*db_, &api_);
    SendClearMarks(signIn, *db_, "me", summaries, nullptr);
    EXPECT_EQ(api_.Calls(), c.atSignIn);
    EXPECT_EQ(MsgTypedRows(path()), c.left);
    int64_t upTo = 0;
    EXPECT_EQ(db_->GetClearMark("me", "C2", &upTo), 0);
  }
}

}  // namespace
}  // namespace tavrin
