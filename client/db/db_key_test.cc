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
  const int64_t id = db_->InsertMsgInfo(Call(100, false));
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

// A second of a device holds a row per kind: all of them are read, those of
// another device, source or account and those marked deleted are not.
TEST_F(DbTest, RowsOfASecondAreReadWholeWhateverTheirKind) {
  const int64_t ring = db_->InsertMsgInfo(MakeMsg("ann", kMsgSrcDoorbell, "b1", 100, 3));
  const int64_t call = db_->InsertMsgInfo(Call(100, false));
  ASSERT_EQ(db_->InsertMsgInfoList({MakeMsg("ann", kMsgSrcDoorbell, "b2", 100, 3),
                                    MakeMsg("ann", kMsgSrcCamera, "b1", 100, 3),
                                    MakeMsg("bob", kMsgSrcDoorbell, "b1", 100, 3),
                                    MakeMsg("ann", kMsgSrcDoorbell, "b1", 101, 3)}),
            0);
  MsgInfoRows rows;
  ASSERT_EQ(db_->GetMsgInfoRowsAt("ann", kMsgSrcDoorbell, "b1", 100, rows), 2);
  EXPECT_EQ(rows[0]->Id, call);
  EXPECT_EQ(rows[0]->MsgType, kMsgTypeCallMissed);
  EXPECT_EQ(RecordText(rows[0]->Picture1), "http://127.0.0.1/caller.jpg");  // every column
  EXPECT_EQ(rows[1]->Id, ring);

  ASSERT_EQ(db_->MarkMsgInfoDeletedById("ann", call), 0);
  rows.clear();
  ASSERT_EQ(db_->GetMsgInfoRowsAt("ann", kMsgSrcDoorbell, "b1", 100, rows), 1);
  EXPECT_EQ(rows[0]->Id, ring);
  EXPECT_EQ(db_->GetMsgInfoRowsAt("ann", kMsgSrcDoorbell, "b1", 102, rows), 0);
  EXPECT_EQ(db_->GetMsgInfoRowsAt("ann", kMsgSrcDoorbell, nullptr, 100, rows), -1);
  EXPECT_EQ(db_->GetMsgInfoRowsAt(nullptr, kMsgSrcDoorbell, "b1", 100, rows), -1);
}

// Every sign-in stores each device's newest page again: a row stored
// already, or a call that turns answered, takes no new Id. Ids past 2^31 (a
// store used for years) are read, paged by and marked whole.
TEST_F(DbTest, RowsStoredAgainTakeNoIdAndIdsPast2To31AreReadWhole) {
  constexpr int64_t kSequence = (int64_t{1} << 31) + 5;
  ExecOnFile(path(), "INSERT INTO sqlite_sequence(name, seq) VALUES('MsgInfo', " + std::to_string(kSequence) + ");");
  const std::list<MsgInfoRecord> page{MakeMsg("ann", 1, "c1", 10), MakeMsg("ann", 1, "c1", 10, 4),
                                      MakeMsg("ann", 1, "c2", 10), Call(20, false)};
  ASSERT_EQ(db_->InsertMsgInfoList(page), 0);
  ASSERT_EQ(db_->LastMsgInfoId(), kSequence + 4);
  for (int signIn = 0; signIn < 3; ++signIn) ASSERT_EQ(db_->InsertMsgInfoList(page), 0);
  EXPECT_EQ(db_->InsertMsgInfo(Call(20, true)), kSequence + 4);  // the missed call, answered in place
  EXPECT_EQ(db_->InsertMsgInfo(page.front()), 0);
  EXPECT_EQ(db_->InsertMsgInfo(MakeMsg("ann", 1, "c3", 10)), kSequence + 5) << "an Id was spent on a stored row";

  MsgInfoRows rows;
  ASSERT_EQ(db_->GetMsgInfoPage("ann", 1, 20, 0, rows), 4);
  EXPECT_EQ(rows[0]->Id, kSequence + 5);
  EXPECT_EQ(rows[3]->Id, kSequence + 1);
  MsgInfoRows older;
  ASSERT_EQ(db_->GetMsgInfoPageByKey("ann", 1, 10, kSequence + 3, true, older), 2);
  EXPECT_EQ(older[0]->Id, kSequence + 2);
  ASSERT_EQ(db_->MarkMsgInfoDeletedById("ann", kSequence + 2), 0);
  rows.clear();
  ASSERT_EQ(db_->GetMsgInfoPage("ann", 1, 20, 0, rows), 3);
  for (const auto& row : rows) EXPECT_NE(row->Id, kSequence + 2);
}

TEST_F(DbTest, SegmentKeyReplacesOnListInsertAndIsFoundBySave) {
  ASSERT_EQ(db_->InsertDownVInfoList({MakeDown("c1", 10, 20, 3), MakeDown("c1", 10, 20, 7)}), 0);
  EXPECT_EQ(DownRows(path()), "c1/10-20/7");
  ASSERT_EQ(db_->SaveDownVInfo(MakeDown("c1", 10, 20, 5)), 0);
  EXPECT_EQ(DownRows(path()), "c1/10-20/5");
}

// A segment queued again is updated in place: it keeps its Id, and takes
// no new one, so the download list's rows keep theirs. Ids past 2^31 are
// read, looked up, paged by, saved and deleted whole.
TEST_F(DbTest, SegmentsQueuedAgainTakeNoIdAndIdsPast2To31AreReadWhole) {
  constexpr int64_t kSequence = (int64_t{1} << 31) + 5;
  ExecOnFile(path(), "INSERT INTO sqlite_sequence(name, seq) VALUES('DownVInfo', " + std::to_string(kSequence) + ");");
  ASSERT_EQ(db_->InsertDownVInfoList({MakeDown("c1", 10, 20, 3), MakeDown("c1", 30, 40, 3), MakeDown("c2", 10, 20, 3)}), 0);
  ASSERT_EQ(db_->GetDownVInfo("c1", 10, 20), kSequence + 1);
  DownVInfoRecord finished = MakeDown("c1", 10, 20, 4);
  finished.FinishTime = 99;
  ASSERT_EQ(db_->SaveDownVInfo(finished), 0);
  DownVInfoRecord queued = MakeDown("c1", 10, 20, 1);
  CopyRecordText(queued.FilePath, "/w/again.avi");
  queued.CreateTime = 7;
  for (int again = 0; again < 3; ++again) ASSERT_EQ(db_->InsertDownVInfoList({queued}), 0);
  ASSERT_EQ(db_->InsertDownVInfoList({MakeDown("c1", 50, 60, 1)}), 0);
  EXPECT_EQ(db_->GetDownVInfo("c1", 10, 20), kSequence + 1) << "a segment queued again changed its Id";
  EXPECT_EQ(db_->GetDownVInfo("c1", 50, 60), kSequence + 4) << "an Id was spent on a stored segment";
  EXPECT_EQ(DownRows(path()), "c1/10-20/1 c1/30-40/3 c2/10-20/3 c1/50-60/1");

  DownVInfoRecord row{};
  ASSERT_EQ(db_->GetDownVInfoById(kSequence + 1, &row), 0);
  EXPECT_STREQ(row.FilePath, "/w/again.avi");  // as stored anew
  EXPECT_EQ(row.CreateTime, 7);
  EXPECT_EQ(row.FinishTime, 0);
  ASSERT_EQ(db_->GetDownVInfoById(kSequence + 2, &row), 0);
  EXPECT_EQ(row.Id, kSequence + 2);
  EXPECT_EQ(row.StartTime, 30);
  DownVInfoRows latest;
  int64_t minId = 0, maxId = 0;
  ASSERT_EQ(db_->GetDownVInfoLatest("c1", 20, &minId, &maxId, latest), 3);
  EXPECT_EQ(latest.front()->Id, kSequence + 4);
  EXPECT_EQ(minId, kSequence + 1);
  EXPECT_EQ(maxId, kSequence + 4);
  DownVInfoRows older;
  ASSERT_EQ(db_->GetDownVInfoPageByKey(false, 30, kSequence + 2, "c1", older), 1);
  EXPECT_EQ(older.front()->Id, kSequence + 1);
  ASSERT_EQ(db_->SaveDownVInfo(MakeDown("c1", 30, 40, 5)), 0);  // updated by its Id
  ASSERT_EQ(db_->DeleteDownVInfoById(kSequence + 1), 0);
  EXPECT_EQ(DownRows(path()), "c1/30-40/5 c2/10-20/3 c1/50-60/1");
}

}  // namespace
}  // namespace tavrin::testing
