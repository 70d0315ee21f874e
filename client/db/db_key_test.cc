// The unique keys: a message list that arrives twice is stored once, a
// doorbell call stored as missed turns answered rather than appearing twice,
// and messages that differ in account, source or type stay apart.
#include <list>

#include "client/db/db_test_support.h"
#include "client/db/record_text.h"

namespace tavrin::testing {
namespace {

MsgInfoRecord Call(int64_t time, bool answered) {
  MsgInfoRecord r = MakeMsg("ann", kMsgSrcDoorbell, "b1", time, answered ? kMsgTypeCallAnswered : kMsgTypeCallMissed);
  r.Answered = answered ? 1 : 0;
  CopyRecordText(r.Picture1, "http://127.0.0.1/caller.jpg");
  return r;
}

TEST_F(DbTest, MessageListInsertedTwiceIsStoredOnce) {
  const std::list<MsgInfoRecord> list{MakeMsg("ann", 1, "c1", 10), MakeMsg("ann", 1, "c1", 10, 4),
                                      MakeMsg("ann", 1, "c2", 10), MakeMsg("bob", 1, "c1", 10),
                                      MakeMsg("ann", 0, "system", 10)};
  ASSERT_EQ(db_->InsertMsgInfoList(list), 0);
  ASSERT_EQ(db_->InsertMsgInfoList(list), 0);
  EXPECT_EQ(MsgRows(path()), "ann/1/c1/10 ann/1/c1/10 ann/1/c2/10 bob/1/c1/10 ann/0/system/10");
}

TEST_F(DbTest, MissedCallTurnsAnsweredAndNeverBack) {
  const int id = db_->InsertMsgInfo(Call(100, false));
  ASSERT_GT(id, 0);
  ASSERT_EQ(db_->MarkMsgInfoDeleted("ann", "b1"), 0);  // the user's own flags stay

  EXPECT_EQ(db_->InsertMsgInfo(Call(100, true)), id);
  EXPECT_EQ(db_->InsertMsgInfoList({Call(100, false), Call(100, true)}), 0);
  EXPECT_EQ(db_->InsertMsgInfo(Call(100, false)), 0);

  MsgInfoRecord row{};
  ASSERT_EQ(db_->GetMsgInfo("ann", "b1", 100, &row), 0);
  EXPECT_EQ(row.Id, id);
  EXPECT_EQ(row.MsgType, kMsgTypeCallAnswered);
  EXPECT_EQ(row.Answered, 1);
  EXPECT_EQ(row.Deleted, 1);
  EXPECT_EQ(row.Synced, 0);
  EXPECT_EQ(MsgRows(path()), "ann/2/b1/100");

  // An answered call stored first stays answered.
  ASSERT_GT(db_->InsertMsgInfo(Call(200, true)), 0);
  EXPECT_EQ(db_->InsertMsgInfo(Call(200, false)), 0);
  ASSERT_EQ(db_->GetMsgInfo("ann", "b1", 200, &row), 0);
  EXPECT_EQ(row.MsgType, kMsgTypeCallAnswered);
}

TEST_F(DbTest, SegmentKeyReplacesOnListInsertAndIsFoundBySave) {
  ASSERT_EQ(db_->InsertDownVInfoList({MakeDown("c1", 10, 20, 3), MakeDown("c1", 10, 20, 7)}), 0);
  EXPECT_EQ(DownRows(path()), "c1/10-20/7");
  ASSERT_EQ(db_->SaveDownVInfo(MakeDown("c1", 10, 20, 5)), 0);
  EXPECT_EQ(DownRows(path()), "c1/10-20/5");
}

}  // namespace
}  // namespace tavrin::testing
