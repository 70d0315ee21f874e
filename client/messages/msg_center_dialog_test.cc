// The message centre offscreen over a seeded database: the first tab and
// pages, older pages by key across rows sharing a second, the scroll
// queries and their damping, the indicators, the live/recordings choice,
// devices that are unknown or restricted, device ids and user names
// holding "|", deletion of one message, a day and a tab through the
// windows, and a screenshot for review.
#include "client/messages/msg_center_dialog.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QScrollBar>
#include <QWidget>
#include <atomic>
#include <deque>
#include <filesystem>
#include <list>
#include <mutex>
#include <thread>
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>
#include <set>
#include <tuple>

#include "client/db/record_text.h"
#include "client/messages/local_day_range.h"
#include "client/messages/message_storage_worker.h"
#include "client/messages/message_folder.h"
#include "client/testing/msg_center_test_support.h"
#include "client/testing/text_fit_test_support.h"
#include "client/messages/msg_menu_wnd.h"
#include "client/messages/option_ex.h"
#include "client/messages/photo_view_dlg.h"
#include "client/common/window_messages.h"
#include "ui/list.h"
#include "ui/tab_layout.h"
#include "ui/window_host.h"
#include "ui/window_input_test_support.h"

namespace tavrin {
namespace {

namespace fs = std::filesystem;
using ui::testing::PumpUntil;

constexpr int64_t kNow = 1457158089;                 // 2016-03-05 07:08:09 CET
constexpr int64_t kNextMidnight = 1457218800;        // 2016-03-06 00:00:00 CET
constexpr uint32_t kGapMs = 3000;

ui::Control* Sub(ui::Control* row, const char* name) {
  for (QWidget* w : row->GetWidget()->findChildren<QWidget*>())
    if (ui::Control* c = ui::Control::FromWidget(w); c && c->GetName() == name) return c;
  return nullptr;
}

int64_t TimeOf(ui::Control* row) { return ParseItemUserData(row->GetUserData())->time; }

class MsgCenterTest : public testing::CentreTestBase {
 protected:
  void SetUp() override {
    CentreTestBase::SetUp();
    owner_.AddDevice("camA", 1, 1, true);
    owner_.AddDevice("bellB", 4, 1);
    owner_.AddDevice("camB", 2, 1);
  }
  void TearDown() override {
    if (centre_) {
      if (centre_->IsWindowAlive()) centre_->Close(1);
      PumpUntil([&] { return !centre_->IsWindowAlive(); });
      centre_.reset();
    }
  }
  // Opens the centre and waits for its first pages.
  MsgCenterDialog& Open() {
    if (!centre_)
      centre_ = std::make_unique<MsgCenterDialog>(&owner_, &db_, picpath_, [this] { return now_; });
    EXPECT_TRUE(centre_->Open());
    EXPECT_TRUE(PumpUntil([&] { return centre_->initialTab() != -1 && !centre_->Busy(); }));
    return *centre_;
  }
  void CloseCentre() {
    centre_->Close(1);
    ASSERT_TRUE(PumpUntil([&] { return !centre_->IsWindowAlive(); }));
  }
  ui::List* List(int src) { return centre_->GetList(src); }
  // Times of a list top to bottom.
  std::vector<int64_t> Times(int src) {
    std::vector<int64_t> times;
    for (int i = 0; i < List(src)->GetCount(); ++i) times.push_back(TimeOf(List(src)->GetItemAt(i)));
    return times;
  }
  // Each waits for the rows it reads to become items.
  void Scroll(ui::WPARAM code) {
    centre_->SendMessage(ui::WM_VSCROLL, code, 0);
    EXPECT_TRUE(PumpUntil([&] { return !centre_->Busy(); }));
  }
  void Answer() {
    centre_->SendMessage(WM_ALARM_PICTURES, 0, 0);
    EXPECT_TRUE(PumpUntil([&] { return !centre_->Busy(); }));
  }
  void Click(ui::Control* control) {
    ASSERT_NE(control, nullptr);
    centre_->SendNotify(control, "click");
  }

  int64_t now_ = kNow;
  std::unique_ptr<MsgCenterDialog> centre_;
};

TEST_F(MsgCenterTest, InitialTabFollowsUnreadCameraThenDoorbellMessages) {
  struct Case {
    bool cameraUnread, bellUnread;
    int tab;
  } cases[] = {{true, true, 1}, {false, true, 2}, {false, false, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.tab) + (c.cameraUnread ? " cam" : "") + (c.bellUnread ? " bell" : ""));
    db_.DeleteMsgInfo("me", nullptr, -1);
    Seed(kMsgSrcCamera, "camA", kNow - 10, 3, c.cameraUnread ? 0 : 1);
    Seed(kMsgSrcDoorbell, "bellB", kNow - 20, 15, c.bellUnread ? 0 : 1);
    Seed(kMsgSrcSystem, "system", kNow - 30, 1, 0);  // unread system messages never choose
    Open();
    EXPECT_EQ(centre_->initialTab(), c.tab);
    EXPECT_TRUE(centre_->GetOption(c.tab)->IsSelected());
    EXPECT_FALSE(centre_->GetOption(0)->IsVisible());
    EXPECT_EQ(centre_->FindControl<ui::TabLayout>("tabMsg")->GetCurSel(), c.tab);
    // Looking at a tab marks its rows read.
    EXPECT_EQ(db_.GetUnreadCount("me", c.tab), 0);
    EXPECT_EQ(centre_->GetOption(2)->HasNewMark(), c.bellUnread);
    CloseCentre();
    EXPECT_EQ(centre_->initialTab(), -1);
  }
  // No MsgInfo table at all: the system page.
  DB closed;
  MsgCenterDialog centre(&owner_, &closed, picpath_);
  ASSERT_TRUE(centre.Open());
  ASSERT_TRUE(PumpUntil([&] { return centre.initialTab() != -1 && !centre.Busy(); }));
  EXPECT_EQ(centre.initialTab(), 0);
  centre.Close(1);
  PumpUntil([&] { return !centre.IsWindowAlive(); });
}

TEST_F(MsgCenterTest, PagesTwentyRowsAndContinuesAcrossASharedSecond) {
  // 45 camera rows of two cameras; rows 15..26 from the top come in pairs
  // sharing a second, and the first page ends inside one pair.
  std::vector<int64_t> expected;
  for (int i = 0; i < 45; ++i) {
    const int64_t t = i < 15 ? kNow - i * 60 : (i < 27 ? kNow - 15 * 60 - (i - 15) / 2 : kNow - i * 60);
    Seed(kMsgSrcCamera, i % 2 ? "camA" : "camB", t);
    expected.push_back(t);
  }
  std::sort(expected.rbegin(), expected.rend());
  Open();
  ASSERT_EQ(List(1)->GetCount(), 20);
  EXPECT_EQ(Times(1), std::vector<int64_t>(expected.begin(), expected.begin() + 20));

  Scroll(ui::SB_BOTTOM);
  ASSERT_EQ(owner_.CountSent(WM_QUERY_MSGS), 1);
  EXPECT_EQ(owner_.sent.back().wParam, static_cast<uint32_t>(expected[19]));
  EXPECT_TRUE(centre_->queryPending());
  Answer();
  clock_.AdvanceMs(kGapMs);
  Scroll(ui::SB_BOTTOM);
  Answer();
  EXPECT_EQ(Times(1), expected);
  std::set<ui::UINT_PTR> ids;
  for (int i = 0; i < List(1)->GetCount(); ++i) ids.insert(List(1)->GetItemAt(i)->GetTag());
  EXPECT_EQ(ids.size(), 45u);
  EXPECT_TRUE(centre_->TakeRefreshRequest());
  EXPECT_FALSE(centre_->TakeRefreshRequest());
}

// Scrolling to the end shows the older rows Client.db holds at once, before
// the cloud answers; a row the cloud's page brings into the range shown
// joins the list in its place, one older than the list's end waits for the
// next scroll, and a full local page is not followed by another.
TEST_F(MsgCenterTest, OlderRowsStoredShowAtOnceAndTheCloudsRowsMergeIn) {
  for (int i = 0; i < 45; ++i) Seed(kMsgSrcCamera, "camA", kNow - i * 60);
  Open();
  ASSERT_EQ(List(1)->GetCount(), 20);
  Scroll(ui::SB_BOTTOM);
  EXPECT_EQ(owner_.CountSent(WM_QUERY_MSGS), 1);
  EXPECT_EQ(owner_.sent.back().wParam, static_cast<uint32_t>(kNow - 19 * 60));  // before what was shown
  ASSERT_EQ(List(1)->GetCount(), 40);  // no answer yet
  EXPECT_EQ(Times(1).back(), kNow - 39 * 60);

  // The cloud's page is stored: a row between two shown and one past the end.
  const int64_t between = kNow - 25 * 60 - 30, past = kNow - 39 * 60 - 30;
  Seed(kMsgSrcCamera, "camA", between);
  Seed(kMsgSrcCamera, "camA", past);
  PushMessage inRange, older;
  inRange.cid = older.cid = "camA";
  inRange.pushType = older.pushType = 1;
  inRange.time = static_cast<int32_t>(between);
  older.time = static_cast<int32_t>(past);
  centre_->MergeStored("camA", {older, inRange, inRange});
  ASSERT_TRUE(PumpUntil([&] { return !centre_->Busy(); }));
  ASSERT_EQ(List(1)->GetCount(), 41);
  std::vector<int64_t> times = Times(1);
  EXPECT_TRUE(std::is_sorted(times.rbegin(), times.rend()));
  EXPECT_NE(std::find(times.begin(), times.end(), between), times.end());
  Answer();
  EXPECT_EQ(List(1)->GetCount(), 41);
  EXPECT_FALSE(centre_->olderPending());
  // The next scroll goes on from the end, the row past it first.
  clock_.AdvanceMs(kGapMs);
  Scroll(ui::SB_BOTTOM);
  times = Times(1);
  ASSERT_EQ(times.size(), 47u);
  EXPECT_EQ(times[41], past);
  EXPECT_TRUE(std::is_sorted(times.rbegin(), times.rend()));
}

// A reconnect with the centre open at the end of a long list: 999 devices'
// stored pages come back, nearly all rows already stored, a new row of every
// tenth device above the top and a few inside the shown range. The list
// takes the new rows it shows, a few items per turn of the event loop; the
// rows above the top wait until the user scrolls there, and the tab says so.
TEST_F(MsgCenterTest, StoredPagesOfEveryDeviceMergeAFewItemsPerTurnAndOnlyWhereTheUserLooks) {
  constexpr int kDevices = 999, kShown = 60, kInside = 30, kNewEvery = 10;
  constexpr int kAbove = (kDevices + kNewEvery - 1) / kNewEvery;
  auto cidOf = [](int d) { return "cam" + std::to_string(1000 + d); };
  for (int d = 0; d < kDevices; ++d) owner_.AddDevice(cidOf(d), 2, 1);
  std::list<MsgInfoRecord> rows;
  auto add = [&](int d, int64_t time) { rows.push_back(testing::MakeMsg("me", kMsgSrcCamera, cidOf(d), time, 1)); };
  // Two rows a device, a minute apart; the newest kShown are on show.
  for (int i = 0; i < 2 * kDevices; ++i) add(i % kDevices, kNow - i * 60);
  ASSERT_EQ(db_.InsertMsgInfoList(rows), 0);
  Open();
  centre_->GetOption(kMsgSrcCamera)->Selected(true);
  while (List(kMsgSrcCamera)->GetCount() < kShown) {
    clock_.AdvanceMs(kGapMs);
    Scroll(ui::SB_BOTTOM);
  }
  const int before = List(kMsgSrcCamera)->GetCount();
  QScrollBar* bar = List(kMsgSrcCamera)->GetVerticalScrollBar();
  ASSERT_GT(bar->maximum(), 0);
  bar->setValue(bar->maximum());  // at the end of the list
  centre_->GetOption(kMsgSrcCamera)->SetNewMark(false);

  // The outage's rows: one newer than everything, and some between shown ones.
  rows.clear();
  for (int d = 0; d < kDevices; d += kNewEvery) add(d, kNow + 1 + d);
  for (int k = 0; k < kInside; ++k) add(k, kNow - k * 60 - 30);
  ASSERT_EQ(db_.InsertMsgInfoList(rows), 0);
  const auto statsBefore = centre_->mergeStats();
  for (int d = 0; d < kDevices; ++d) {
    // The device's newest page as stored again: its rows, old and new.
    std::vector<PushMessage> page;
    auto message = [&](int64_t time) {
      PushMessage m;
      m.cid = cidOf(d);
      m.pushType = 1;
      m.time = static_cast<int32_t>(time);
      page.push_back(m);
    };
    if (d % kNewEvery == 0) message(kNow + 1 + d);
    if (d < kInside) message(kNow - d * 60 - 30);
    message(kNow - d * 60);
    message(kNow - (d + kDevices) * 60);
    centre_->MergeStored(cidOf(d), page);
  }
  ASSERT_TRUE(PumpUntil([&] { return !centre_->Busy(); }));
  const auto& stats = centre_->mergeStats();
  EXPECT_LE(stats.maxItemsInTurn, MsgCenterDialog::kMergeItemsPerTurn);
  EXPECT_GE(stats.turns - statsBefore.turns, kInside / MsgCenterDialog::kMergeItemsPerTurn);
  std::vector<int64_t> times = Times(kMsgSrcCamera);
  EXPECT_EQ(static_cast<int>(times.size()), before + kInside) << "only the new rows inside the shown range";
  EXPECT_TRUE(std::is_sorted(times.rbegin(), times.rend()));
  EXPECT_EQ(std::set<int64_t>(times.begin(), times.end()).size(), times.size()) << "a row shown twice";
  EXPECT_EQ(times.front(), kNow);
  EXPECT_TRUE(centre_->GetOption(kMsgSrcCamera)->HasNewMark()) << "the rows above wait: the tab says so";

  // At the top the held rows come in, still a few items a turn.
  bar->setValue(0);
  clock_.AdvanceMs(kGapMs);
  Scroll(ui::SB_TOP);
  times = Times(kMsgSrcCamera);
  EXPECT_EQ(static_cast<int>(times.size()), before + kInside + kAbove);
  EXPECT_EQ(times.front(), kNow + 1 + (kAbove - 1) * kNewEvery);
  EXPECT_TRUE(std::is_sorted(times.rbegin(), times.rend()));
  EXPECT_LE(centre_->mergeStats().maxItemsInTurn, MsgCenterDialog::kMergeItemsPerTurn);
}

// A centre opened during the sign-in, before its rows are stored: an empty
// list takes the newest rows as each device's page is stored, up to the page
// an opening shows; then it goes on as any open list: newer rows join at
// the top, older ones come with the next page.
TEST_F(MsgCenterTest, AnEmptyListTakesTheNewestRowsAsTheyAreStored) {
  Open();
  ASSERT_EQ(List(kMsgSrcCamera)->GetCount(), 0);
  auto store = [&](const std::string& cid, const std::vector<int64_t>& times) {
    std::list<MsgInfoRecord> rows;
    std::vector<PushMessage> page;
    for (int64_t time : times) {
      rows.push_back(testing::MakeMsg("me", kMsgSrcCamera, cid, time));
      PushMessage message;
      message.cid = cid;
      message.pushType = 1;
      message.time = static_cast<int32_t>(time);
      page.push_back(message);
    }
    ASSERT_EQ(db_.InsertMsgInfoList(rows), 0);
    centre_->MergeStored(cid, page);
    ASSERT_TRUE(PumpUntil([&] { return !centre_->Busy(); }));
  };
  std::vector<int64_t> camA;
  for (int i = 0; i < 30; ++i) camA.push_back(kNow - i * 60);
  store("camA", camA);
  EXPECT_EQ(Times(kMsgSrcCamera), std::vector<int64_t>(camA.begin(), camA.begin() + MsgCenterDialog::kPageRows));
  EXPECT_EQ(List(kMsgSrcDoorbell)->GetCount(), 0);

  store("camB", {kNow + 60, kNow - 45 * 60});
  std::vector<int64_t> expected{kNow + 60};
  expected.insert(expected.end(), camA.begin(), camA.begin() + MsgCenterDialog::kPageRows);
  EXPECT_EQ(Times(kMsgSrcCamera), expected);
}

// A centre opened during the sign-in, then a doorbell's page holding a ring
// and its call record of one second: both are shown, as an opening shows
// them. The same page stored again adds nothing.
TEST_F(MsgCenterTest, AShortListTakesARingAndItsCallRecordOfOneSecond) {
  Open();
  ASSERT_EQ(List(kMsgSrcDoorbell)->GetCount(), 0);
  const struct {
    int64_t time;
    int type;
  } stored[] = {{kNow, 3}, {kNow, kMsgTypeCallAnswered}, {kNow - 60, 3}};
  std::list<MsgInfoRecord> rows;
  std::vector<PushMessage> page;
  for (const auto& row : stored) {
    rows.push_back(testing::MakeMsg("me", kMsgSrcDoorbell, "bellB", row.time, row.type));
    PushMessage message;
    message.cid = "bellB";
    message.pushType = 4;
    message.time = static_cast<int32_t>(row.time);
    page.push_back(message);
  }
  ASSERT_EQ(db_.InsertMsgInfoList(rows), 0);
  const auto shown = [&] {
    std::multiset<std::pair<int64_t, bool>> kinds;  // time, call record
    for (int i = 0; i < List(kMsgSrcDoorbell)->GetCount(); ++i) {
      ui::Control* item = List(kMsgSrcDoorbell)->GetItemAt(i);
      kinds.emplace(TimeOf(item), item->GetWidget()->property("callRecord").toBool());
    }
    return kinds;
  };
  const std::multiset<std::pair<int64_t, bool>> all{{kNow, false}, {kNow, true}, {kNow - 60, false}};
  for (int storing = 0; storing < 2; ++storing) {
    SCOPED_TRACE(storing == 0 ? "stored" : "stored again");
    centre_->MergeStored("bellB", page);
    ASSERT_TRUE(PumpUntil([&] { return !centre_->Busy(); }));
    EXPECT_EQ(Times(kMsgSrcDoorbell), (std::vector<int64_t>{kNow, kNow, kNow - 60}));
    EXPECT_EQ(shown(), all);
  }
  CloseCentre();
  Open();
  EXPECT_EQ(shown(), all) << "as an opening shows them";
}

// A centre showing a full doorbell page, then rows of a second stored and
// merged: a ring whose call record is shown, a call record whose ring is
// shown, and a ring and its call record stored together. Both rows of the
// second are shown, in the places an opening shows them.
TEST_F(MsgCenterTest, AFullListTakesTheOtherRowOfASecondItShows) {
  constexpr int kRing = 3;
  const struct Case {
    const char* name;
    std::vector<int> shownAtTop;  // types stored at kNow before the opening
    std::vector<int> stored;      // then stored at kNow and merged
  } cases[] = {
      {"a ring under its call record", {kMsgTypeCallAnswered}, {kRing}},
      {"a call record under its ring", {kRing}, {kMsgTypeCallMissed}},
      {"a ring and its call record together", {}, {kRing, kMsgTypeCallAnswered}},
  };
  // Each item of the doorbell list: time, call record, row Id.
  const auto shown = [&] {
    std::vector<std::tuple<int64_t, bool, ui::UINT_PTR>> items;
    for (int i = 0; i < List(kMsgSrcDoorbell)->GetCount(); ++i) {
      ui::Control* item = List(kMsgSrcDoorbell)->GetItemAt(i);
      items.emplace_back(TimeOf(item), item->GetWidget()->property("callRecord").toBool(), item->GetTag());
    }
    return items;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    db_.DeleteMsgInfo("me", nullptr, -1);
    for (int i = 1; i <= MsgCenterDialog::kPageRows; ++i) Seed(kMsgSrcDoorbell, "bellB", kNow - i * 60, kRing, 1);
    for (int type : c.shownAtTop) Seed(kMsgSrcDoorbell, "bellB", kNow, type, 1);
    Open();
    ASSERT_EQ(List(kMsgSrcDoorbell)->GetCount(), MsgCenterDialog::kPageRows);
    ASSERT_EQ(Times(kMsgSrcDoorbell).front(), c.shownAtTop.empty() ? kNow - 60 : kNow);

    std::vector<PushMessage> page;
    for (int type : c.stored) {
      Seed(kMsgSrcDoorbell, "bellB", kNow, type);
      PushMessage message;
      message.cid = "bellB";
      message.pushType = 4;
      message.time = static_cast<int32_t>(kNow);
      page.push_back(message);
    }
    centre_->MergeStored("bellB", page);
    ASSERT_TRUE(PumpUntil([&] { return !centre_->Busy(); }));
    const auto merged = shown();
    EXPECT_EQ(merged.size(), MsgCenterDialog::kPageRows + c.stored.size());
    EXPECT_EQ(std::count_if(merged.begin(), merged.end(), [](const auto& item) { return std::get<0>(item) == kNow; }),
              2);
    centre_->MergeStored("bellB", page);  // the same rows stored again add nothing
    ASSERT_TRUE(PumpUntil([&] { return !centre_->Busy(); }));
    EXPECT_EQ(shown(), merged);
    CloseCentre();
    Open();
    const auto opened = shown();
    ASSERT_GE(opened.size(), 2u);
    EXPECT_EQ(std::vector(opened.begin(), opened.begin() + 2), std::vector(merged.begin(), merged.begin() + 2))
        << "as an opening shows them";
    CloseCentre();
  }
}

// The main window's storage worker in small: reads and writes on a thread of
// its own, requests sent at once.
class WorkerThreadWork : public MessageWork {
 public:
  WorkerThreadWork(DB& db, QztApi& api)
      : db_(db), api_(api), worker_([&db](const std::list<MsgInfoRecord>& rows) { return db.InsertMsgInfoList(rows); }) {}
  void Store(std::function<void(DB&)> job) override { worker_.Post([this, job] { job(db_); }); }
  void Read(std::function<void(DB&)> job) override { worker_.PostRead([this, job] { job(db_); }); }
  void StoreBehindReads(std::function<void(DB&)> job) override { worker_.PostAfterRows([this, job] { job(db_); }); }
  void Send(Request request) override { request(api_, nullptr); }
  void WaitIdle() { worker_.WaitIdle(); }

 private:
  DB& db_;
  QztApi& api_;
  MessageStorageWorker worker_;
};

// Reads held until the test runs them, one at a time, on the window's thread.
class HeldReadsWork : public MessageWork {
 public:
  explicit HeldReadsWork(DB& db) : db_(db) {}
  void Store(std::function<void(DB&)> job) override { job(db_); }
  void StoreBehindReads(std::function<void(DB&)> job) override { job(db_); }
  void Read(std::function<void(DB&)> job) override { reads_.push_back(std::move(job)); }
  void Send(Request) override {}
  size_t waiting() const { return reads_.size(); }
  // Runs the oldest held read; its rows reach the window as posted.
  void RunOne() {
    ASSERT_FALSE(reads_.empty());
    auto read = std::move(reads_.front());
    reads_.pop_front();
    read(db_);
  }

 private:
  DB& db_;
  std::deque<std::function<void(DB&)>> reads_;
};

// Older rows the user scrolled for are read before stored rows still waiting
// to merge, which only keep the lists current.
TEST_F(MsgCenterTest, TheUsersOlderRowsGoAheadOfAWaitingMerge) {
  for (int i = 0; i < 45; ++i) Seed(kMsgSrcCamera, "camA", kNow - i * 60);
  HeldReadsWork work(db_);
  owner_.work = &work;
  centre_ = std::make_unique<MsgCenterDialog>(&owner_, &db_, picpath_, [this] { return now_; });
  ASSERT_TRUE(centre_->Open());
  auto runRead = [&] {
    ASSERT_TRUE(PumpUntil([&] { return work.waiting() > 0; }));
    const int reads = static_cast<int>(work.waiting());
    work.RunOne();
    // Shown once its post is handled and its rows are items.
    ui::testing::PumpUntil([&] { return static_cast<int>(work.waiting()) >= reads || !centre_->Busy(); }, 2000);
  };
  runRead();  // the first pages
  ASSERT_TRUE(PumpUntil([&] { return !centre_->Busy(); }));
  ASSERT_EQ(List(kMsgSrcCamera)->GetCount(), 20);

  // Two stored rows inside the shown range: the first one's read goes out at
  // once, the second waits for it; then the user scrolls for older rows.
  auto store = [&](int64_t time) {
    Seed(kMsgSrcCamera, "camA", time);
    PushMessage message;
    message.cid = "camA";
    message.time = static_cast<int32_t>(time);
    message.pushType = 1;
    centre_->MergeStored("camA", {message});
  };
  store(kNow - 90);
  ASSERT_EQ(work.waiting(), 1u);
  store(kNow - 150);
  centre_->SendMessage(ui::WM_VSCROLL, ui::SB_BOTTOM, 0);

  runRead();  // the first merge
  runRead();  // next: the user's older rows, not the second merge
  PumpUntil([&] { return List(kMsgSrcCamera)->GetCount() >= 41; }, 5000);
  std::vector<int64_t> times = Times(kMsgSrcCamera);
  EXPECT_EQ(std::count(times.begin(), times.end(), kNow - 39 * 60), 1) << "the older page came second";
  EXPECT_EQ(std::count(times.begin(), times.end(), kNow - 150), 0) << "the merge waits behind it";
  while (work.waiting() > 0 || centre_->Busy()) {
    if (work.waiting() > 0) {
      runRead();
    } else {
      PumpUntil([&] { return work.waiting() > 0 || !centre_->Busy(); });
    }
  }
  times = Times(kMsgSrcCamera);
  EXPECT_EQ(times.size(), 20u + 20u + 2u);
  EXPECT_TRUE(std::is_sorted(times.rbegin(), times.rend()));
  owner_.work = nullptr;
}

// Opening, a tab switch, older rows, a stored page merged in and the
// cloud's answer: not one statement runs on the window's thread, however
// long the database takes.
TEST_F(MsgCenterTest, TheWindowsThreadRunsNoStatement) {
  for (int i = 0; i < 45; ++i) Seed(kMsgSrcCamera, "camA", kNow - i * 60);
  for (int i = 0; i < 25; ++i) Seed(kMsgSrcDoorbell, "bellB", kNow - i * 60, 15);
  WorkerThreadWork work(db_, owner_.api);
  owner_.work = &work;
  const std::thread::id windowThread = std::this_thread::get_id();
  std::atomic<bool> watching{true};
  std::mutex lock;
  std::vector<std::string> onWindow;
  db_.SetStatementObserverForTesting([&](const DB::StatementRun& run) {
    if (!watching || std::this_thread::get_id() != windowThread) return;
    std::lock_guard<std::mutex> hold(lock);
    onWindow.push_back(run.sql);
  });
  Open();
  EXPECT_EQ(List(1)->GetCount(), 20);
  EXPECT_EQ(List(2)->GetCount(), 20);
  centre_->GetOption(2)->Selected(true);
  Scroll(ui::SB_BOTTOM);
  EXPECT_EQ(List(1)->GetCount(), 40);
  EXPECT_EQ(List(2)->GetCount(), 25);
  watching = false;
  const int64_t between = kNow - 10 * 60 - 30;
  Seed(kMsgSrcCamera, "camA", between);
  watching = true;
  PushMessage stored;
  stored.cid = "camA";
  stored.pushType = 1;
  stored.time = static_cast<int32_t>(between);
  centre_->MergeStored("camA", {stored});
  ASSERT_TRUE(PumpUntil([&] { return !centre_->Busy(); }));
  EXPECT_EQ(List(1)->GetCount(), 41);
  Answer();  // the camera list showed a full page: only a short one reads again
  EXPECT_EQ(List(1)->GetCount(), 41);
  work.WaitIdle();
  watching = false;
  EXPECT_EQ(db_.GetUnreadCount("me", kMsgSrcDoorbell), 0);  // the tab's read mark, off the window's thread
  CloseCentre();
  owner_.work = nullptr;
  db_.SetStatementObserverForTesting(nullptr);
  std::lock_guard<std::mutex> hold(lock);
  EXPECT_TRUE(onWindow.empty()) << onWindow.size() << " statements, the first: " << (onWindow.empty() ? "" : onWindow.front());
}

TEST_F(MsgCenterTest, ScrollQueriesAreDampedAndTheIndicatorsStop) {
  Open();
  // An empty centre asks for everything.
  Scroll(ui::SB_BOTTOM);
  ASSERT_EQ(owner_.CountSent(WM_QUERY_MSGS), 1);
  EXPECT_EQ(owner_.sent.back().wParam, 0xFFFFFFFFu);
  EXPECT_TRUE(centre_->indicatorRunning(true));
  EXPECT_TRUE(centre_->FindControl("Follow")->IsVisible());
  Scroll(ui::SB_BOTTOM);
  clock_.AdvanceMs(kGapMs - 1);
  Scroll(ui::SB_BOTTOM);
  EXPECT_EQ(owner_.CountSent(WM_QUERY_MSGS), 1);
  clock_.AdvanceMs(1);
  Scroll(ui::SB_BOTTOM);
  EXPECT_EQ(owner_.CountSent(WM_QUERY_MSGS), 2);

  // Newer: the SDK is asked; damped on its own.
  Scroll(ui::SB_TOP);
  Scroll(ui::SB_TOP);
  EXPECT_EQ(owner_.api.Count("GetMsgContents"), 1);
  EXPECT_TRUE(centre_->newerPending());

  // No answer within 50 s: the indicators stop, the queries stay pending.
  clock_.AdvanceMs(MsgCenterDialog::kIndicatorTimeoutMs + 1);
  centre_->SendMessage(ui::WM_TIMER, MsgCenterDialog::kOlderIndicatorTimer, 0);
  centre_->SendMessage(ui::WM_TIMER, MsgCenterDialog::kNewerIndicatorTimer, 0);
  EXPECT_FALSE(centre_->indicatorRunning(true));
  EXPECT_FALSE(centre_->indicatorRunning(false));
  EXPECT_FALSE(centre_->FindControl("Follow")->IsVisible());
  EXPECT_TRUE(centre_->olderPending());

  // The answer serves the older query first; the newer one waits.
  Seed(kMsgSrcCamera, "camA", kNow);
  Answer();
  EXPECT_FALSE(centre_->olderPending());
  EXPECT_TRUE(centre_->newerPending());
  EXPECT_EQ(Times(1), std::vector<int64_t>{kNow});
  // Then the newer page goes on top.
  Seed(kMsgSrcCamera, "camA", kNow + 60);
  Seed(kMsgSrcCamera, "camA", kNow + 120);
  Answer();
  EXPECT_FALSE(centre_->newerPending());
  EXPECT_EQ(Times(1), (std::vector<int64_t>{kNow + 120, kNow + 60, kNow}));
}

TEST_F(MsgCenterTest, AReopenedCentrePagesFromItsOwnFirstPage) {
  for (int i = 0; i < 45; ++i) Seed(kMsgSrcCamera, "camA", kNow - i * 60);
  Open();
  for (int page = 0; page < 2; ++page) {
    Scroll(ui::SB_BOTTOM);
    Answer();
    clock_.AdvanceMs(kGapMs);
  }
  ASSERT_EQ(List(1)->GetCount(), 45);
  CloseCentre();
  Open();
  ASSERT_EQ(List(1)->GetCount(), 20);
  Scroll(ui::SB_BOTTOM);
  EXPECT_EQ(owner_.sent.back().wParam, static_cast<uint32_t>(kNow - 19 * 60));
  Answer();
  ASSERT_EQ(List(1)->GetCount(), 40);
  EXPECT_EQ(TimeOf(List(1)->GetItemAt(20)), kNow - 20 * 60);
}

TEST_F(MsgCenterTest, CameraMessagesOpenLiveUpTo1800SecondsThenTheRecordings) {
  Seed(kMsgSrcCamera, "camA", kNow - 1800);
  Seed(kMsgSrcCamera, "camA", kNow - 1801);
  Open();
  ASSERT_EQ(List(1)->GetCount(), 2);
  ui::Control* live = Sub(List(1)->GetItemAt(0), "CamLive");
  ui::Control* recordings = Sub(List(1)->GetItemAt(1), "CamLive");
  EXPECT_EQ(live->GetText(), ui::LoadString(309));
  EXPECT_EQ(recordings->GetText(), ui::LoadString(281));
  EXPECT_TRUE(live->IsEnabled());

  Click(recordings);
  EXPECT_EQ(owner_.actions.calls, (std::vector<std::string>{"stop rollplay", "stop live", "select camA"}));
  ASSERT_EQ(owner_.posted.size(), 1u);
  EXPECT_EQ(owner_.posted[0].msg, WM_SHOW_HISTORY);
  EXPECT_EQ(owner_.posted[0].first, std::to_string(kNow - 1801));
  EXPECT_EQ(owner_.posted[0].second, "camA");
  EXPECT_TRUE(owner_.keepHistoryPosition);
  ASSERT_TRUE(PumpUntil([&] { return !centre_->IsWindowAlive(); }));
  EXPECT_EQ(owner_.posted.back().msg, WM_HIDE_COVER);

  owner_.actions.calls.clear();
  Open();
  Click(Sub(List(1)->GetItemAt(0), "CamLive"));
  EXPECT_EQ(owner_.actions.calls, std::vector<std::string>{"open camA"});
}

// The shown picture viewer, or null.
ui::Window* ShownViewer() {
  for (QWidget* widget : QApplication::topLevelWidgets())
    if (widget->isVisible() && widget->objectName() == "PhotoViewDlg")
      if (auto* host = dynamic_cast<ui::WindowHost*>(widget)) return host->GetOwner();
  return nullptr;
}

TEST_F(MsgCenterTest, PicturesClickedThroughTheWindowOpenTheViewer) {
  Seed(kMsgSrcCamera, "camA", kNow - 10);
  Seed(kMsgSrcDoorbell, "bellB", kNow - 20);
  Open();
  using ui::testing::ClickInWindow;
  const struct {
    int tab;
    const char* picture;
  } cases[] = {{1, "CamImg0"}, {1, "CamImg1"}, {1, "CamImg2"}, {2, "BellImg0"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.picture);
    ClickInWindow(centre_->GetOption(c.tab)->GetWidget());
    ASSERT_TRUE(PumpUntil([&] { return centre_->FindControl<ui::TabLayout>("tabMsg")->GetCurSel() == c.tab; }));
    ASSERT_GT(List(c.tab)->GetCount(), 0);
    ui::Control* picture = Sub(List(c.tab)->GetItemAt(0), c.picture);
    ASSERT_NE(picture, nullptr);
    ClickInWindow(picture->GetWidget());
    ASSERT_TRUE(PumpUntil([] { return ShownViewer() != nullptr; }));
    ClickInWindow(ShownViewer()->FindControl("closebtn")->GetWidget());
    EXPECT_TRUE(PumpUntil([] { return ShownViewer() == nullptr; }));
  }
}

// A row asks only for the pictures its message has: one picture leaves the
// other two places empty (no file looked for, no missing picture logged).
// Each place given a picture shows its file whole, whatever the device's id
// and the picture folder hold.
TEST_F(MsgCenterTest, ARowLooksOnlyForThePicturesItsMessageHas) {
  owner_.AddDevice("pic=1", 1, 1, true);
  const struct {
    int src;
    const char* cid;
    int64_t time;
    int pictures;
    std::vector<const char*> shown;  // places given a picture file
  } cases[] = {
      {kMsgSrcCamera, "camA", kNow - 10, 1, {"CamImg0"}},
      {kMsgSrcCamera, "camA", kNow - 20, 3, {"CamImg0", "CamImg1", "CamImg2"}},
      {kMsgSrcCamera, "camA", kNow - 30, 0, {}},
      {kMsgSrcCamera, "pic=1", kNow - 40, 3, {"CamImg0", "CamImg1", "CamImg2"}},
      {kMsgSrcDoorbell, "bellB", kNow - 10, 1, {"BellImg0"}},
      {kMsgSrcDoorbell, "bellB", kNow - 20, 0, {}},
  };
  for (const auto& c : cases) {
    MsgInfoRecord row = testing::MakeMsg("me", c.src, c.cid, c.time);
    char* urls[3] = {row.Picture1, row.Picture2, row.Picture3};
    for (int i = 0; i < c.pictures; ++i)
      std::snprintf(urls[i], kRecordTextSize, "http://127.0.0.1/%d.jpg", i + 1);
    ASSERT_GT(db_.InsertMsgInfo(row), 0);
  }
  for (const std::string& folder : {picpath_, dir_.path() + "/snap='a=b'/"}) {
    SCOPED_TRACE(folder);
    if (centre_) {
      CloseCentre();
      centre_.reset();
    }
    picpath_ = folder;
    Open();
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.cid) + " with " + std::to_string(c.pictures));
      const std::vector<int64_t> times = Times(c.src);
      const auto at = std::find(times.begin(), times.end(), c.time);
      ASSERT_NE(at, times.end());
      ui::Control* item = List(c.src)->GetItemAt(int(at - times.begin()));
      const char* const places[] = {"CamImg0", "CamImg1", "CamImg2", "BellImg0"};
      for (const char* place : places) {
        ui::Control* picture = Sub(item, place);
        if (!picture) continue;
        const auto shown = std::find_if(c.shown.begin(), c.shown.end(),
                                        [&](const char* s) { return std::string(s) == place; });
        const std::string file = shown == c.shown.end() ? std::string()
                                                        : MessageFolder(folder, c.cid, c.time) +
                                                              std::to_string(shown - c.shown.begin() + 1) + ".jpg";
        EXPECT_EQ(picture->GetBkImage(), file) << place;
      }
    }
  }
}

// A ring's long title stays in its place before the time, ending in an
// ellipsis, and is there whole in the tooltip, in every language (a
// picture of the doorbell tab each for review).
TEST_F(MsgCenterTest, ALongRingTitleEndsInAnEllipsisBeforeTheTime) {
  MsgInfoRecord ring = testing::MakeMsg("me", kMsgSrcDoorbell, "bellB", kNow - 10);
  const std::string title = "Someone rang the doorbell at the garden gate and waited";
  std::snprintf(ring.Title, kRecordTextSize, "%s", title.c_str());
  ASSERT_GT(db_.InsertMsgInfo(ring), 0);
  for (const testing::TestLanguage& language : testing::kTestLanguages) {
    SCOPED_TRACE(language.code);
    ui::SetUILanguage(language.id);
    owner_.language = language.id;
    Open();
    ASSERT_EQ(List(kMsgSrcDoorbell)->GetCount(), 1);
    ui::Control* event = Sub(List(kMsgSrcDoorbell)->GetItemAt(0), "BellEvent");
    auto* label = dynamic_cast<QLabel*>(event->GetWidget());
    ASSERT_NE(label, nullptr);
    EXPECT_EQ(event->GetText(), title);
    EXPECT_LE(label->fontMetrics().horizontalAdvance(label->text()), label->contentsRect().width())
        << label->text().toStdString();
    EXPECT_TRUE(label->text().endsWith(QChar(0x2026))) << label->text().toStdString();
    EXPECT_TRUE(label->toolTip().contains("garden gate")) << label->toolTip().toStdString();
    centre_->GetOption(kMsgSrcDoorbell)->Selected(true);
    centre_->ShowWindow(true, false);
    ui::testing::Pump(20);
    EXPECT_TRUE(testing::SaveWindowPicture(*centre_, std::string("client_msg_ring_title_") + language.code + ".png"));
    CloseCentre();
    centre_.reset();
  }
  ui::SetUILanguage(ui::kLangEnglish);
}

TEST_F(MsgCenterTest, UnknownAndRestrictedDevicesAndOfflineButtons) {
  owner_.AddDevice("camR", 1, 1, false, true);   // restricted camera
  owner_.AddDevice("bellR", 4, 3, false, true);  // restricted, offline doorbell
  owner_.AddDevice("camOld", 1, 0, false);       // offline, no SD card
  Seed(kMsgSrcCamera, "camA", kNow - 10);
  Seed(kMsgSrcCamera, "ghost", kNow - 20);
  Seed(kMsgSrcCamera, "camR", kNow - 30);
  Seed(kMsgSrcCamera, "camOld", kNow - 4000);
  MsgInfoRecord shareRow = testing::MakeMsg("me", kMsgSrcCamera, "camA", kNow - 50, 11);
  std::strcpy(shareRow.Text1, "abcdef@example.com");
  ASSERT_GT(db_.InsertMsgInfo(shareRow), 0);
  Seed(kMsgSrcDoorbell, "bellR", kNow - 10, 16);
  Seed(kMsgSrcDoorbell, "ghost", kNow - 20, 16);
  Open();
  ASSERT_EQ(Times(1), (std::vector<int64_t>{kNow - 10, kNow - 50, kNow - 4000}));
  const std::string share = Sub(List(1)->GetItemAt(1), "CamMsgContent")->GetText();
  EXPECT_NE(share.find("ab****@example.c"), std::string::npos) << share;
  EXPECT_EQ(share.find("example.co"), std::string::npos) << share;
  ui::Control* old = Sub(List(1)->GetItemAt(2), "CamLive");
  EXPECT_FALSE(old->IsVisible());
  EXPECT_FALSE(old->IsEnabled());

  ASSERT_EQ(Times(2), std::vector<int64_t>{kNow - 10});
  ui::Control* bell = List(2)->GetItemAt(0);
  EXPECT_FALSE(Sub(bell, "DelBellMsg")->IsEnabled());
  EXPECT_EQ(Sub(bell, "DelBellMsg")->GetText(), "");
  EXPECT_FALSE(Sub(bell, "BellLive")->IsEnabled());
  EXPECT_EQ(Sub(bell, "BellEvent")->GetText(), ui::LoadString(322));
}

TEST_F(MsgCenterTest, MessageUpdatesLightTheirTabOnly) {
  Open();
  centre_->SendMessage(WM_MSG_UPDATE, 2, 0);
  centre_->SendMessage(WM_MSG_UPDATE, 3, 0);
  EXPECT_TRUE(centre_->GetOption(2)->HasNewMark());
  EXPECT_FALSE(centre_->GetOption(0)->HasNewMark());
  centre_->GetOption(2)->Selected(true);
  EXPECT_FALSE(centre_->GetOption(2)->HasNewMark());
}

class MsgCenterDeletionTest : public MsgCenterTest {
 protected:
  std::string MakePictures(const std::string& cid, int64_t time) {
    const std::string folder = MessageFolder(picpath_, cid, time);
    fs::create_directories(folder);
    WriteFileBytes(folder + "1.jpg", "jpeg");
    return folder;
  }
  int Unsynced(const std::string& cid) {
    MsgInfoRows rows;
    return db_.GetUnsyncedMsgInfo("me", cid.c_str(), rows);
  }
  std::string Rows() { return testing::MsgRows(dir_.File("Client.db")); }
  void Menu(int src, int row, const char* item) {
    List(src)->SelectItem(row, false, false);
    centre_->SendNotify(List(src)->GetItemAt(row), "menu");
    ASSERT_NE(centre_->lastMenu(), nullptr);
    CMsgMenuWnd* menu = centre_->lastMenu();
    ASSERT_TRUE(menu->IsWindowAlive());
    EXPECT_EQ(menu->GetWindowRect().width(), CMsgMenuWnd::WidthFor(ui::kLangEnglish));
    EXPECT_EQ(menu->FindControl("del_day")->GetText(), ui::LoadString(342));
    menu->SendNotify(menu->FindControl(item), "itemclick");
  }
};

TEST_F(MsgCenterDeletionTest, OneMessageGoesOnceTheRequestIsSentAndStaysMarkedOtherwise) {
  for (int sendResult : {0, -1}) {
    SCOPED_TRACE(sendResult);
    db_.DeleteMsgInfo("me", nullptr, -1);
    Seed(kMsgSrcCamera, "camA", kNow);
    Seed(kMsgSrcCamera, "camA", kNow - 60);
    const std::string folder = MakePictures("camA", kNow);
    const std::string kept = MakePictures("camA", kNow - 60);
    owner_.api.SetResult("DelMsgByCid", sendResult);
    owner_.api.ClearCalls();
    Open();
    // Cancel deletes nothing.
    boxes_.answer = ui::IDCANCEL;
    Click(Sub(List(1)->GetItemAt(0), "DelCamMsg"));
    EXPECT_EQ(List(1)->GetCount(), 2);
    boxes_.answer = ui::IDOK;
    Click(Sub(List(1)->GetItemAt(0), "DelCamMsg"));
    ASSERT_TRUE(PumpUntil([&] { return List(1)->GetCount() == 1; }));
    EXPECT_EQ(Times(1), std::vector<int64_t>{kNow - 60});
    ASSERT_TRUE(PumpUntil([&] { return owner_.api.Count("DelMsgByCid") == 1; }));
    EXPECT_EQ(owner_.api.Calls().back(), "DelMsgByCid camA " + std::to_string(kNow));
    EXPECT_FALSE(fs::exists(folder));
    EXPECT_TRUE(fs::exists(kept + "1.jpg"));
    if (sendResult == 0) {
      EXPECT_EQ(Rows(), "me/1/camA/" + std::to_string(kNow - 60));
    } else {
      EXPECT_EQ(Unsynced("camA"), 1);  // the sync sends it later
    }
    CloseCentre();
    Open();  // a marked row is not listed again
    EXPECT_EQ(Times(1), std::vector<int64_t>{kNow - 60});
    CloseCentre();
  }
}

// An item's data joins the user name, the device id and the time with "|",
// and a name or an id may hold "|" too: each message still opens its own
// picture, goes live on its own device and is deleted for good (marked in
// the store, its pictures gone, the request sent for its device).
TEST_F(MsgCenterDeletionTest, IdsAndUserNamesHoldingABarOpenPlayAndDelete) {
  owner_.api.SetResult("DelMsgByCid", -1);  // unsent: the mark stays in the store to be seen
  constexpr int64_t kTime = kNow - 10;
  const struct {
    const char* user;
    const char* cid;
    int src;
  } cases[] = {{"me", "camA", kMsgSrcCamera},     {"me", "a|b", kMsgSrcCamera},
               {"me", "|a", kMsgSrcCamera},       {"me", "a|", kMsgSrcCamera},
               {"me|you", "camA", kMsgSrcCamera}, {"me|you", "a|b", kMsgSrcCamera},
               {"me|", "||", kMsgSrcCamera},      {"me|you", "a|b", kMsgSrcDoorbell}};
  for (const auto& c : cases) {
    const std::string cid = c.cid;
    SCOPED_TRACE("user " + std::string(c.user) + ", device " + cid + ", tab " + std::to_string(c.src));
    const bool bell = c.src == kMsgSrcDoorbell;
    owner_.userName = c.user;
    owner_.AddDevice(cid, bell ? 4 : 1, 1, true);
    MsgInfoRecord record = testing::MakeMsg(c.user, c.src, cid, kTime, 3);
    CopyRecordText(record.Picture1, "http://127.0.0.1/1.jpg");
    ASSERT_GT(db_.InsertMsgInfo(record), 0);
    const std::string folder = MakePictures(cid, kTime);
    owner_.actions.calls.clear();
    owner_.api.ClearCalls();

    Open();
    ASSERT_EQ(List(c.src)->GetCount(), 1);
    Click(Sub(List(c.src)->GetItemAt(0), bell ? "BellImg0" : "CamImg0"));
    ASSERT_TRUE(PumpUntil([] { return ShownViewer() != nullptr; })) << "the viewer opens";
    EXPECT_EQ(dynamic_cast<PhotoViewDlg*>(ShownViewer())->ShownImage(), folder + "1.jpg");
    ShownViewer()->Close(1);
    ASSERT_TRUE(PumpUntil([] { return ShownViewer() == nullptr; }));

    Click(Sub(List(c.src)->GetItemAt(0), bell ? "BellLive" : "CamLive"));
    EXPECT_EQ(owner_.actions.calls, std::vector<std::string>{"open " + cid});
    ASSERT_TRUE(PumpUntil([&] { return !centre_->IsWindowAlive(); }));

    Open();
    ASSERT_EQ(List(c.src)->GetCount(), 1);
    Click(Sub(List(c.src)->GetItemAt(0), bell ? "DelBellMsg" : "DelCamMsg"));
    ASSERT_TRUE(PumpUntil([&] { return List(c.src)->GetCount() == 0; }));
    ASSERT_TRUE(PumpUntil([&] { return owner_.api.Count("DelMsgByCid") == 1; }));
    EXPECT_EQ(owner_.api.Calls().back(), "DelMsgByCid " + cid + " " + std::to_string(kTime));
    EXPECT_EQ(testing::MsgTypedRows(dir_.File("Client.db")), cid + "/3/" + std::to_string(kTime) + "+deleted");
    EXPECT_FALSE(fs::exists(folder));
    CloseCentre();
    Open();
    EXPECT_EQ(List(c.src)->GetCount(), 0) << "the message stays deleted";
    CloseCentre();
    db_.DeleteMsgInfo(c.user, nullptr, -1);
    owner_.devices.erase(cid);
  }
}

// A row whose data cannot be read names no message: Delete leaves it shown
// and touches nothing, rather than hide a message that stays stored.
TEST_F(MsgCenterDeletionTest, ARowThatCannotBeReadIsNotShownAsDeleted) {
  owner_.api.SetResult("DelMsgByCid", 0);
  Seed(kMsgSrcCamera, "camA", kNow);
  const std::string folder = MakePictures("camA", kNow);
  const std::string rows = testing::MsgTypedRows(dir_.File("Client.db"));
  Open();
  ASSERT_EQ(List(1)->GetCount(), 1);
  const std::string time = std::to_string(kNow);
  for (const std::string& data : {std::string("me|camA|"), "other|camA|" + time, "me|" + time, "me|camA|x" + time}) {
    SCOPED_TRACE(data);
    ui::Control* row = List(1)->GetItemAt(0);
    row->SetUserData(data);
    Click(Sub(row, "DelCamMsg"));
    ui::testing::Pump();  // a removal it posted would run here
    ASSERT_EQ(List(1)->GetCount(), 1);
    EXPECT_TRUE(List(1)->GetItemAt(0)->IsVisible());
  }
  EXPECT_EQ(owner_.api.Count("DelMsgByCid"), 0);
  EXPECT_EQ(testing::MsgTypedRows(dir_.File("Client.db")), rows);
  EXPECT_TRUE(fs::exists(folder + "1.jpg"));
}

// The rows of a device's second share one picture folder: a doorbell's ring
// and its call record, or a doorbell row in each tab. Deleting one row keeps
// the picture while another row of that second is still shown, also in a
// centre opened afresh; the last row's deletion takes the folder.
TEST_F(MsgCenterDeletionTest, OneRowOfASecondKeepsThePictureTheOtherStillShows) {
  owner_.api.SetResult("DelMsgByCid", 0);
  owner_.api.SetResult("DelDoorBellCallerByTime", 0);
  struct Row {
    int src, type;
  };
  constexpr Row kRing{kMsgSrcDoorbell, 3}, kCall{kMsgSrcDoorbell, kMsgTypeCallAnswered}, kCamera{kMsgSrcCamera, 3};
  const struct {
    const char* name;
    Row first, second;  // in the order they are deleted
  } cases[] = {{"ring, then call", kRing, kCall}, {"call, then ring", kCall, kRing},
               {"camera tab, then ring", kCamera, kRing}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    db_.DeleteMsgInfo("me", nullptr, -1);
    for (const Row& row : {c.first, c.second}) {
      MsgInfoRecord record = testing::MakeMsg("me", row.src, "bellB", kNow, row.type);
      CopyRecordText(record.Picture1, "http://127.0.0.1/1.jpg");
      ASSERT_GT(db_.InsertMsgInfo(record), 0);
    }
    const std::string picture = MakePictures("bellB", kNow) + "1.jpg";
    // The item of `row`, or null.
    auto itemOf = [&](const Row& row) -> ui::Control* {
      for (int i = 0; i < List(row.src)->GetCount(); ++i) {
        ui::Control* item = List(row.src)->GetItemAt(i);
        if (item->GetWidget()->property("callRecord").toBool() == IsCallRecordType(row.type)) return item;
      }
      return nullptr;
    };
    auto remove = [&](const Row& row) {
      ui::Control* item = itemOf(row);
      ASSERT_NE(item, nullptr);
      const int left = List(row.src)->GetCount() - 1;
      Click(Sub(item, row.src == kMsgSrcDoorbell ? "DelBellMsg" : "DelCamMsg"));
      ASSERT_TRUE(PumpUntil([&] { return List(row.src)->GetCount() == left; }));
    };
    Open();
    remove(c.first);
    EXPECT_TRUE(fs::exists(picture)) << "the other row still shows it";
    CloseCentre();
    Open();
    ui::Control* kept = itemOf(c.second);
    ASSERT_NE(kept, nullptr);
    ui::Control* shown = Sub(kept, c.second.src == kMsgSrcDoorbell ? "BellImg0" : "CamImg0");
    ASSERT_NE(shown, nullptr);
    EXPECT_EQ(shown->GetBkImage(), picture);
    EXPECT_TRUE(fs::exists(picture));
    remove(c.second);
    EXPECT_FALSE(fs::exists(MessageFolder(picpath_, "bellB", kNow))) << "the last row takes the folder";
    CloseCentre();
  }
}

// Ids past 2^31 (a store signed in to for years): a row is deleted by its
// Id, marked and sent, and is not listed when the centre opens again; a
// row stored while the centre is open merges in by its Id.
TEST_F(MsgCenterDeletionTest, RowsWithIdsPast2To31AreDeletedAndMergedByTheirIds) {
  testing::ExecOnFile(dir_.File("Client.db"),
                      "INSERT INTO sqlite_sequence(name, seq) VALUES('MsgInfo', " +
                          std::to_string((int64_t{1} << 31) + 100) + ");");
  Seed(kMsgSrcCamera, "camA", kNow);
  Seed(kMsgSrcCamera, "camA", kNow - 60);
  owner_.api.SetResult("DelMsgByCid", -1);
  Open();
  ASSERT_EQ(List(1)->GetCount(), 2);
  EXPECT_GT(List(1)->GetItemAt(0)->GetTag(), ui::UINT_PTR{1} << 31);
  Click(Sub(List(1)->GetItemAt(0), "DelCamMsg"));
  ASSERT_TRUE(PumpUntil([&] { return List(1)->GetCount() == 1; }));
  EXPECT_EQ(Unsynced("camA"), 1) << "marked for the sync";
  ASSERT_EQ(owner_.api.Count("DelMsgByCid"), 1) << "the deletion was not sent";
  EXPECT_EQ(owner_.api.Calls().back(), "DelMsgByCid camA " + std::to_string(kNow));

  Seed(kMsgSrcCamera, "camA", kNow - 30);
  PushMessage stored;
  stored.cid = "camA";
  stored.pushType = 1;
  stored.time = static_cast<int32_t>(kNow - 30);
  centre_->MergeStored("camA", {stored});
  ASSERT_TRUE(PumpUntil([&] { return !centre_->Busy(); }));
  EXPECT_EQ(Times(1), (std::vector<int64_t>{kNow - 30, kNow - 60}));
  CloseCentre();
  Open();
  EXPECT_EQ(Times(1), (std::vector<int64_t>{kNow - 30, kNow - 60}));
}

TEST_F(MsgCenterDeletionTest, ADayIsTheHalfOpenLocalDay) {
  const LocalDayRange day = LocalDayOf(kNow);
  ASSERT_EQ(day.end, kNextMidnight);
  owner_.AddDevice("cam6", 6);
  Seed(kMsgSrcCamera, "camA", kNextMidnight);  // the next day
  Seed(kMsgSrcCamera, "camA", kNow);
  Seed(kMsgSrcCamera, "camA", day.start);
  Seed(kMsgSrcCamera, "camA", day.start - 1);  // the day before
  Seed(kMsgSrcCamera, "cam6", kNow - 5);
  const std::string next = MakePictures("camA", kNextMidnight);
  const std::string today = MakePictures("camA", kNow);
  Open();
  ASSERT_EQ(List(1)->GetCount(), 5);
  Menu(1, 1, "del_day");
  ASSERT_TRUE(PumpUntil([&] { return List(1)->GetCount() == 2; }));
  EXPECT_EQ(Times(1), (std::vector<int64_t>{kNextMidnight, day.start - 1}));
  EXPECT_EQ(owner_.api.Calls().back(),
            "DelMsgByCid camA " + std::to_string(day.start) + " " + std::to_string(kNow));
  EXPECT_EQ(owner_.api.Count("DelMsgByCid"), 1);  // types 6 and 7 are left to the server
  EXPECT_FALSE(fs::exists(today));
  EXPECT_TRUE(fs::exists(next + "1.jpg"));
  EXPECT_NE(Rows().find("camA/" + std::to_string(kNextMidnight)), std::string::npos);
  EXPECT_EQ(Rows().find("camA/" + std::to_string(kNow)), std::string::npos);
  EXPECT_EQ(centre_->menuCount(), 1u);
}

TEST_F(MsgCenterDeletionTest, ATabClearsItsDevicesAndOnlyTheirFolders) {
  owner_.AddDevice("camC", 2);
  Seed(kMsgSrcCamera, "camA", kNow);
  Seed(kMsgSrcCamera, "camC", kNow - 10);
  Seed(kMsgSrcDoorbell, "bellB", kNow, 15);
  const std::string camFolder = DeviceFolder(picpath_, "camA");
  MakePictures("camA", kNow);
  const std::string bellPicture = MakePictures("bellB", kNow) + "1.jpg";
  owner_.api.SetResult("ClearMsgByCid", 0);
  Open();
  // Nothing selected: nothing happens.
  centre_->SendNotify(List(1), "del_all");
  EXPECT_EQ(List(1)->GetCount(), 2);
  EXPECT_EQ(owner_.api.Count("ClearMsgByCid"), 0);

  Menu(1, 0, "del_all");
  ASSERT_TRUE(PumpUntil([&] { return List(1)->GetCount() == 0; }));
  auto calls = owner_.api.Calls();
  EXPECT_NE(std::find(calls.begin(), calls.end(), "ClearMsgByCid camA"), calls.end());
  EXPECT_NE(std::find(calls.begin(), calls.end(), "ClearMsgByCid camC"), calls.end());
  EXPECT_EQ(std::find(calls.begin(), calls.end(), "ClearMsgByCid bellB"), calls.end());
  EXPECT_FALSE(fs::exists(camFolder));
  EXPECT_TRUE(fs::exists(bellPicture));
  EXPECT_EQ(Rows(), "me/2/bellB/" + std::to_string(kNow));
}

// A day or a tab deleted takes the picture folders of the seconds it leaves
// without a row, and a device's emptied folder with a tab, but keeps a
// second that another row still shows: a doorbell's row in the other tab,
// or another account's row of the device. Once the other tab's rows go too,
// the folder goes.
TEST_F(MsgCenterDeletionTest, ADayOrATabKeepsThePicturesOfSecondsAnotherRowStillShows) {
  owner_.api.SetResult("DelMsgByCid", 0);
  owner_.api.SetResult("ClearMsgByCid", 0);
  struct Step {
    int src;
    const char* item;  // "del_day" or "del_all"
  };
  constexpr Step kCameraDay{kMsgSrcCamera, "del_day"}, kCameraTab{kMsgSrcCamera, "del_all"},
      kBellDay{kMsgSrcDoorbell, "del_day"}, kBellTab{kMsgSrcDoorbell, "del_all"};
  const std::string bell = MessageFolder(picpath_, "bellB", kNow);
  const std::string camOwn = MessageFolder(picpath_, "camA", kNow - 60);
  const std::string camShared = MessageFolder(picpath_, "camA", kNow - 120);  // another account's too
  const std::string bellDevice = DeviceFolder(picpath_, "bellB"), camDevice = DeviceFolder(picpath_, "camA");
  const struct {
    const char* name;
    std::vector<Step> steps;
    std::set<std::string> left;  // of the three folders above and the two devices'
  } cases[] = {
      {"a day of the camera tab", {kCameraDay}, {bell, camShared, bellDevice, camDevice}},
      {"the camera tab", {kCameraTab}, {bell, camShared, bellDevice, camDevice}},
      {"the camera tab's day, then the doorbell tab's", {kCameraDay, kBellDay}, {camShared, bellDevice, camDevice}},
      {"the camera tab, then the doorbell tab", {kCameraTab, kBellTab}, {camShared, camDevice}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (const char* user : {"me", "you"}) db_.DeleteMsgInfo(user, nullptr, -1);
    fs::remove_all(picpath_);
    Seed(kMsgSrcCamera, "bellB", kNow);  // a doorbell's row in the camera tab
    Seed(kMsgSrcDoorbell, "bellB", kNow);
    Seed(kMsgSrcCamera, "camA", kNow - 60);
    Seed(kMsgSrcCamera, "camA", kNow - 120);
    ASSERT_GT(db_.InsertMsgInfo(testing::MakeMsg("you", kMsgSrcCamera, "camA", kNow - 120)), 0);
    MakePictures("bellB", kNow);
    MakePictures("camA", kNow - 60);
    MakePictures("camA", kNow - 120);
    Open();
    for (const Step& step : c.steps) {
      centre_->GetOption(step.src)->Selected(true);
      Menu(step.src, 0, step.item);
      ASSERT_TRUE(PumpUntil([&] { return List(step.src)->GetCount() == 0; }));
    }
    std::set<std::string> left;
    for (const std::string& folder : {bell, camOwn, camShared, bellDevice, camDevice})
      if (fs::exists(folder)) left.insert(folder);
    EXPECT_EQ(left, c.left);
    CloseCentre();
  }
}

// In each language the centre (its window title too) and its lists' menu
// speak it, the menu's texts fit and the centre's title keeps a margin from
// the edge; a picture of the menu is kept for review.
TEST_F(MsgCenterTest, EveryLanguageFitsTheMenuAndTheTitleKeepsItsMargin) {
  Seed(kMsgSrcCamera, "camA", kNow - 10);
  for (const testing::TestLanguage& language : testing::kTestLanguages) {
    SCOPED_TRACE(language.code);
    ui::SetUILanguage(language.id);
    owner_.language = language.id;
    Open();
    centre_->ShowWindow(true, false);
    ui::testing::Pump(20);
    EXPECT_GE(centre_->FindControl("txtTitle")->GetPos().x(), 8);
    EXPECT_EQ(centre_->GetHostWidget()->windowTitle().toStdString(), ui::LoadString(307, language.id));
    List(kMsgSrcCamera)->SelectItem(0, false, false);
    centre_->SendNotify(List(kMsgSrcCamera)->GetItemAt(0), "menu");
    CMsgMenuWnd* menu = centre_->lastMenu();
    ASSERT_NE(menu, nullptr);
    ASSERT_TRUE(menu->IsWindowAlive());
    ui::testing::Pump(20);
    EXPECT_EQ(menu->FindControl("del_day")->GetText(), ui::LoadString(342, language.id));
    EXPECT_EQ(menu->FindControl("del_all")->GetText(), ui::LoadString(343, language.id));
    EXPECT_EQ(testing::CutTexts(*menu), std::vector<testing::CutText>{});
    EXPECT_TRUE(testing::SaveWindowPicture(*menu, std::string("client_msg_menu_") + language.code + ".png"));
    menu->Close(1);
    ASSERT_TRUE(PumpUntil([&] { return !menu->IsWindowAlive(); }));
    CloseCentre();
    centre_.reset();
  }
  ui::SetUILanguage(ui::kLangEnglish);
}

TEST_F(MsgCenterTest, ScreenshotForReview) {
  Seed(kMsgSrcCamera, "camA", kNow - 10);
  Seed(kMsgSrcCamera, "camA", kNow - 4000, 5);
  Seed(kMsgSrcDoorbell, "bellB", kNow - 10, 15);
  Open();
  centre_->SendMessage(WM_MSG_UPDATE, 2, 0);
  ui::testing::Pump(30);
  const QString path = QDir(TAVRIN_SCREENSHOT_DIR).filePath("client_msg_center.png");
  EXPECT_TRUE(centre_->GetHostWidget()->grab().save(path));
  EXPECT_GT(QFileInfo(path).size(), 0);
}

}  // namespace
}  // namespace tavrin
