#include "client/messages/message_deletion.h"

#include <gtest/gtest.h>

#include "client/db/db_test_support.h"
#include "client/testing/fake_qzt_api.h"
#include "client/testing/scoped_time_zone.h"

namespace tavrin {
namespace {

using testing::MakeMsg;
using testing::MsgRows;

constexpr int64_t kBerlinMorning = 1457158089;       // 2016-03-05 07:08:09 CET
constexpr int64_t kBerlinNextMidnight = 1457218800;  // 2016-03-06 00:00:00

class MessageDeletionTest : public testing::DbTest {
 protected:
  void Seed(const std::string& cid, int64_t time, int src = kMsgSrcCamera) {
    ASSERT_GT(db_->InsertMsgInfo(MakeMsg("me", src, cid, time)), 0);
  }
  int Unsynced(const std::string& cid) {
    MsgInfoRows rows;
    return db_->GetUnsyncedMsgInfo("me", cid.c_str(), rows);
  }

  ScopedTimeZone berlin_{"Europe/Berlin"};
  FakeQztApi api_;
};

TEST_F(MessageDeletionTest, OneMessageGoesOnlyOnceTheRequestIsSent) {
  Seed("C1", 1000);
  Seed("C1", 2000);
  MessageDeletion deletion(*db_, api_, "me");

  api_.SetResult("DelMsgByCid", -1);
  EXPECT_FALSE(deletion.DeleteOne("C1", 1000, kMsgSrcCamera));
  EXPECT_EQ(MsgRows(path()), "me/1/C1/1000 me/1/C1/2000");
  EXPECT_EQ(Unsynced("C1"), 1);  // kept for the later sync

  api_.SetResult("DelMsgByCid", 0);
  EXPECT_TRUE(deletion.DeleteOne("C1", 2000, kMsgSrcCamera));
  EXPECT_EQ(MsgRows(path()), "me/1/C1/1000");
  EXPECT_EQ(api_.Calls(), (std::vector<std::string>{"DelMsgByCid C1 1000", "DelMsgByCid C1 2000"}));
}

TEST_F(MessageDeletionTest, DayEndsBeforeTheNextMidnightEverywhere) {
  const LocalDayRange day = LocalDayOf(kBerlinMorning);
  ASSERT_EQ(day.end, kBerlinNextMidnight);
  for (int64_t t : {day.start - 1, day.start, kBerlinMorning, day.end - 1, day.end}) Seed("C1", t);
  Seed("C2", kBerlinMorning);
  Seed("C3", kBerlinNextMidnight);  // nothing of that day: no request
  MessageDeletion deletion(*db_, api_, "me");

  api_.SetResult("DelMsgByCid", -1);
  EXPECT_EQ(deletion.DeleteDay({"C1", "C3"}, day, kMsgSrcCamera), 1);
  EXPECT_EQ(Unsynced("C1"), 3);  // start, morning, end - 1
  EXPECT_EQ(Unsynced("C3"), 0);

  api_.SetResult("DelMsgByCid", 0);
  EXPECT_EQ(deletion.DeleteDay({"C1", "C2", "C3"}, day, kMsgSrcCamera), 0);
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
  MessageDeletion deletion(*db_, api_, "me");

  api_.SetResult("ClearMsgByCid", 0);
  EXPECT_EQ(deletion.DeleteTab({"C1"}, kMsgSrcCamera), 0);
  api_.SetResult("ClearMsgByCid", -1);
  EXPECT_EQ(deletion.DeleteTab({"C2"}, kMsgSrcCamera), 1);
  EXPECT_EQ(Unsynced("C2"), 1);
  EXPECT_EQ(MsgRows(path()), "me/0/system/100 me/0/system/200 me/1/C2/1000 me/2/B1/1000");

  api_.SetResult("DelMsgByCid", -1);
  EXPECT_EQ(deletion.DeleteTab({}, kMsgSrcSystem), 1);
  EXPECT_EQ(Unsynced("system"), 2);
  // Marked rows are no longer listed, so a second try has nothing to send.
  api_.SetResult("DelMsgByCid", 0);
  EXPECT_EQ(deletion.DeleteTab({}, kMsgSrcSystem), 0);
  Seed("system", 300, kMsgSrcSystem);
  EXPECT_EQ(deletion.DeleteTab({}, kMsgSrcSystem), 0);
  EXPECT_EQ(Unsynced("system"), 2);  // still there for the sync
  EXPECT_EQ(api_.Calls(), (std::vector<std::string>{"ClearMsgByCid C1", "ClearMsgByCid C2",
                                                    "DelMsgByCid system 100 200", "DelMsgByCid system 300"}));
}

}  // namespace
}  // namespace tavrin
