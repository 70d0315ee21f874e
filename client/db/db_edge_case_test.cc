// Results and stored rows of the database operations at their edges, on one
// small data set: the argument checks, the bounds of the time ranges, the
// sequence reset, the empty lists, and the sources of the unread count.
#include <limits>
#include <cstring>
#include <functional>
#include <list>

#include "client/db/db_test_support.h"
#include "client/db/record_text.h"

namespace tavrin::testing {
namespace {

// ann: system@100, camera c1@100, camera c1@200, doorbell b1@150, doorbell
// b1@300; bob: camera c1@100. Downloads: c1 10-20 and c1 30-40.
constexpr char kAllMsgs[] =
    "ann/0/system/100 ann/1/c1/100 ann/1/c1/200 ann/2/b1/150 ann/2/b1/300 bob/1/c1/100";
// Each download reads cid/start-end/state; MakeDown without a state stores 3.
constexpr char kAllDowns[] = "c1/10-20/3 c1/30-40/3";

// Messages are stored first, so the six seeded messages take Ids 1 to 6, which the Id expectations
// below count from.
void Seed(DB& db) {
  ASSERT_EQ(db.InsertMsgInfoList({MakeMsg("ann", 0, "system", 100), MakeMsg("ann", 1, "c1", 100),
                                  MakeMsg("ann", 1, "c1", 200), MakeMsg("ann", 2, "b1", 150),
                                  MakeMsg("ann", 2, "b1", 300), MakeMsg("bob", 1, "c1", 100)}),
            0);
  ASSERT_EQ(db.InsertDownVInfoList({MakeDown("c1", 10, 20), MakeDown("c1", 30, 40)}), 0);
}

// `run` returns int64_t so a case can pack several results into one number; msgsAfter and
// downsAfter are the whole expected text of each table after `run`, as MsgRows and DownRows print
// it.
struct EdgeCase {
  const char* name;
  std::function<int64_t(DB&)> run;
  int64_t result;
  const char* msgsAfter;   // MsgRows after the run
  const char* downsAfter;  // DownRows after the run
};

class DbEdgeCaseTest : public DbTest, public ::testing::WithParamInterface<EdgeCase> {};

// Seeds, runs the case, then compares its result and both whole tables, so a case meant to change
// nothing also shows that no other row moved.
TEST_P(DbEdgeCaseTest, ResultAndRows) {
  const EdgeCase& c = GetParam();
  Seed(*db_);
  EXPECT_EQ(c.run(*db_), c.result);
  EXPECT_EQ(MsgRows(path()), c.msgsAfter);
  EXPECT_EQ(DownRows(path()), c.downsAfter);
}

// The Id that the next stored message gets.
int64_t NextMsgId(DB& db) { return db.InsertMsgInfo(MakeMsg("zed", 1, "z", 1)); }
// The seed plus the row that NextMsgId stores, expected where every seeded row survives.
const char* const kWithZed =
    "ann/0/system/100 ann/1/c1/100 ann/1/c1/200 ann/2/b1/150 ann/2/b1/300 bob/1/c1/100 zed/1/z/1";

// Cases that combine calls pack them as a*100 + b*10 + c: in UnreadCountLeavesOutDeletedRows,
// marking b1 deleted returns 0, source 2 then counts 0 unread and source 1 counts 2, giving 2.
// Deleting by time keeps both bounds, so ann from 100 to 200 removes the rows at 100, 150 and 200.
const EdgeCase kEdgeCases[] = {
    {"DeleteByTimeEverySourceBothBoundsIn",
     [](DB& db) { return db.DeleteMsgInfoByTime("ann", nullptr, 100, 200, -1); }, 0,
     "ann/2/b1/300 bob/1/c1/100", kAllDowns},
    {"DeleteByTimeOneDeviceOneSource",
     [](DB& db) { return db.DeleteMsgInfoByTime("ann", "c1", 100, 100, 1); }, 0,
     "ann/0/system/100 ann/1/c1/200 ann/2/b1/150 ann/2/b1/300 bob/1/c1/100", kAllDowns},
    {"DeleteByTimeSourceOutOfRange", [](DB& db) { return db.DeleteMsgInfoByTime("ann", nullptr, 100, 200, 3); },
     -1, kAllMsgs, kAllDowns},
    {"DeleteByTimeZeroBound", [](DB& db) { return db.DeleteMsgInfoByTime("ann", nullptr, 0, 200, -1); }, -1,
     kAllMsgs, kAllDowns},
    {"DeleteByTimeNullUser", [](DB& db) { return db.DeleteMsgInfoByTime(nullptr, nullptr, 1, 200, -1); }, -1,
     kAllMsgs, kAllDowns},
    {"DeleteSourceFive", [](DB& db) { return db.DeleteMsgInfo("ann", nullptr, 5); }, -3, kAllMsgs, kAllDowns},
    {"DeleteWholeAccount", [](DB& db) { return db.DeleteMsgInfo("ann", nullptr, -1); }, 0, "bob/1/c1/100",
     kAllDowns},
    {"DeleteOneDeviceOneSource", [](DB& db) { return db.DeleteMsgInfo("ann", "b1", 2); }, 0,
     "ann/0/system/100 ann/1/c1/100 ann/1/c1/200 bob/1/c1/100", kAllDowns},
    {"DeleteNullUser", [](DB& db) { return db.DeleteMsgInfo(nullptr, nullptr, -1); }, -1, kAllMsgs, kAllDowns},
    {"ResetSequenceAfterHighestId40",
     [](DB& db) -> int64_t {
       // The 34 rows take Ids 7 to 40, so 40 is the highest Id when ResetSequence runs; although
       // they are deleted before the next insert, the next Id is expected to be 42.
       for (int t = 1; t <= 34; ++t) db.InsertMsgInfo(MakeMsg("tmp", 1, "t", t));  // Ids 7..40
       if (db.ResetSequence("MsgInfo") != 0) return -100;
       db.DeleteMsgInfo("tmp", nullptr, -1);
       return NextMsgId(db);
     },
     42, kWithZed, kAllDowns},
    {"ResetSequenceOnEmptyTableGivesId2",
     [](DB& db) {
       // With both accounts gone the table is empty at the reset, and the next Id is expected to
       // be 2.
       db.DeleteMsgInfo("ann", nullptr, -1);
       db.DeleteMsgInfo("bob", nullptr, -1);
       return db.ResetSequence("MsgInfo") == 0 ? NextMsgId(db) : -100;
     },
     2, "zed/1/z/1", kAllDowns},
    {"ResetSequenceNullEmptiesEverySequence",
     [](DB& db) {
       // Only bob's row, Id 6, goes; with every sequence emptied SQLite takes the highest Id left
       // plus one, so the next message reuses 6.
       db.DeleteMsgInfo("bob", nullptr, -1);
       return db.ResetSequence(nullptr) == 0 ? NextMsgId(db) : -100;
     },
     6, "ann/0/system/100 ann/1/c1/100 ann/1/c1/200 ann/2/b1/150 ann/2/b1/300 zed/1/z/1", kAllDowns},
    {"ResetSequenceRefusesOtherNames", [](DB& db) { return db.ResetSequence("MsgInfo; DROP TABLE MsgInfo"); },
     -1, kAllMsgs, kAllDowns},
    {"InsertDownListEmpty", [](DB& db) { return db.InsertDownVInfoList({}); }, -1, kAllMsgs, kAllDowns},
    {"InsertMsgListEmpty", [](DB& db) { return db.InsertMsgInfoList({}); }, 0, kAllMsgs, kAllDowns},
    // A row stored already takes no Id: the next row gets 7, after the six.
    {"InsertMsgReturnsIdAndZeroForStoredKey",
     [](DB& db) { return db.InsertMsgInfo(MakeMsg("ann", 1, "c1", 200)) * 100 + NextMsgId(db); }, 7, kWithZed,
     kAllDowns},
    // The stored segment is updated where it stands (its Id kept).
    {"InsertDownListReplacesStoredSegment",
     [](DB& db) { return db.InsertDownVInfoList({MakeDown("c1", 10, 20, 5), MakeDown("c2", 10, 20, 7)}); }, 0,
     kAllMsgs, "c1/10-20/5 c1/30-40/3 c2/10-20/7"},
    {"DeleteDownBySegmentNeedsTimes", [](DB& db) { return db.DeleteDownVInfo("c1", 0, 20); }, -1, kAllMsgs,
     kAllDowns},
    {"DeleteDownBySegment", [](DB& db) { return db.DeleteDownVInfo("c1", 10, 20); }, 0, kAllMsgs, "c1/30-40/3"},
    {"DeleteDownById", [](DB& db) { return db.DeleteDownVInfoById(db.GetDownVInfo("c1", 30, 40)); }, 0, kAllMsgs,
     "c1/10-20/3"},
    {"DeleteDownByCid", [](DB& db) { return db.DeleteDownVInfoByCid("c1"); }, 0, kAllMsgs, ""},
    {"ResetDownStateTakesNewStateSecond", [](DB& db) { return db.ResetDownVInfoState("c1", 3, 2); }, 0, kAllMsgs,
     "c1/10-20/2 c1/30-40/2"},
    {"SetDownStateEmptyList", [](DB& db) { return db.SetDownVInfoState("c1", {}, 2); }, -1, kAllMsgs, kAllDowns},
    {"SetDownStateOfListedSegments", [](DB& db) { return db.SetDownVInfoState("c1", {{30, 40}, {99, 100}}, 7); },
     0, kAllMsgs, "c1/10-20/3 c1/30-40/7"},
    {"UnreadCountLeavesOutDeletedRows",
     [](DB& db) { return db.MarkMsgInfoDeleted("ann", "b1") * 100 + db.GetUnreadCount("ann", 2) * 10 +
                         db.GetUnreadCount("ann", 1); },
     2, kAllMsgs, kAllDowns},
    {"UnreadCountAfterRead",
     [](DB& db) { return db.SetMsgInfoRead("ann", 1) * 100 + db.GetUnreadCount("ann", 1) * 10 +
                         db.GetUnreadCount("ann", 2); },
     2, kAllMsgs, kAllDowns},
    {"UnreadCountNullUser", [](DB& db) { return db.GetUnreadCount(nullptr, 1); }, -1, kAllMsgs, kAllDowns},
};

// Each case's name becomes its test name, so names must be unique and made only of letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Db, DbEdgeCaseTest, ::testing::ValuesIn(kEdgeCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(DbTest, GetMsgInfoFillsTheLookupColumnsOrAZeroRecord) {
  MsgInfoRecord in = MakeMsg("ann", 2, "b1", 150, 16);
  in.Answered = 1;
  in.Read = 1;
  CopyRecordText(in.Picture1, "http://127.0.0.1/p.jpg");
  const int id = db_->InsertMsgInfo(in);
  ASSERT_GT(id, 0);

  MsgInfoRecord out;
  // Filling `out` with 0x5a bytes first shows which fields the lookup writes: the lookup columns
  // come back, Picture1 comes back empty.
  std::memset(&out, 0x5a, sizeof out);
  ASSERT_EQ(db_->GetMsgInfo("ann", "b1", 150, &out), 0);
  EXPECT_EQ(out.Id, id);
  EXPECT_EQ(out.MsgType, 16);
  EXPECT_EQ(out.PushType, 4);
  EXPECT_EQ(out.Answered, 1);
  EXPECT_EQ(out.Read, 1);
  EXPECT_EQ(out.Synced, 1);  // every insert stores 1
  EXPECT_EQ(RecordText(out.Title), "title");
  EXPECT_EQ(RecordText(out.Content), "content");
  EXPECT_EQ(RecordText(out.Picture1), "");  // not a lookup column

  std::memset(&out, 0x5a, sizeof out);
  // A time with no message still returns 0, with the record zeroed byte for byte rather than left
  // as it was.
  ASSERT_EQ(db_->GetMsgInfo("ann", "b1", 151, &out), 0);
  const MsgInfoRecord zero{};
  EXPECT_EQ(std::memcmp(&out, &zero, sizeof out), 0);

  // A zero time or a null user is refused with -1.
  EXPECT_EQ(db_->GetMsgInfo("ann", "b1", 0, &out), -1);
  EXPECT_EQ(db_->GetMsgInfo(nullptr, "b1", 150, &out), -1);
}

TEST_F(DbTest, TimeRangeIncludesFromAndExcludesTo) {
  Seed(*db_);
  MsgInfoRows rows;
  // From 100 to 200 the camera row at 100 is returned and the one at 200 is not; unlike deleting
  // by time, a null device is refused here.
  ASSERT_EQ(db_->GetMsgInfoByTimeRange("ann", "c1", 100, 200, rows), 1);
  EXPECT_EQ(rows[0]->TimeStamp, 100);
  EXPECT_EQ(RecordText(rows[0]->UserName), "ann");
  EXPECT_EQ(db_->GetMsgInfoByTimeRange("ann", "c1", 0, 200, rows), -1);
  EXPECT_EQ(db_->GetMsgInfoByTimeRange("ann", nullptr, 1, 200, rows), -1);
}

TEST_F(DbTest, LatestMsgTimePerSourceAndZeroWithoutRows) {
  Seed(*db_);
  int64_t sys = -1, cam = -1, bell = -1;
  // Sources 0, 1 and 2 give the system, camera and doorbell times; bob has no system or doorbell
  // rows, so those come back 0, overwriting the -1 they started at.
  ASSERT_EQ(db_->GetLatestMsgTime("ann", &sys, &cam, &bell), 0);
  EXPECT_EQ(sys, 100);
  EXPECT_EQ(cam, 200);
  EXPECT_EQ(bell, 300);
  ASSERT_EQ(db_->GetLatestMsgTime("bob", &sys, &cam, &bell), 0);
  EXPECT_EQ(sys, 0);
  EXPECT_EQ(cam, 100);
  EXPECT_EQ(bell, 0);
}

TEST_F(DbTest, NewerPageFromTimeZeroGivesTheNewestRows) {
  std::list<MsgInfoRecord> list;
  for (int t = 1; t <= 25; ++t) list.push_back(MakeMsg("ann", 1, "c1", t));
  ASSERT_EQ(db_->InsertMsgInfoList(list), 0);
  MsgInfoRows rows;
  // Time 0 with the flag false returns the 20 newest rows, 25 down to 6; time 0 with the flag true
  // is refused.
  ASSERT_EQ(db_->GetMsgInfoPageByTime("ann", 1, 0, false, rows), 20);
  EXPECT_EQ(rows.front()->TimeStamp, 25);
  EXPECT_EQ(rows.back()->TimeStamp, 6);
  EXPECT_EQ(db_->GetMsgInfoPageByTime("ann", 1, 0, true, rows), -1);
  // Cleared because the query appends; from 6 with the flag true it returns the five rows below 6,
  // starting at 5.
  rows.clear();
  ASSERT_EQ(db_->GetMsgInfoPageByTime("ann", 1, 6, true, rows), 5);
  EXPECT_EQ(rows.front()->TimeStamp, 5);
}

TEST_F(DbTest, EmptyDownloadPageKeepsTheIdRangeStartValues) {
  int64_t minId = 0, maxId = -1;
  DownVInfoRows rows;
  // An empty table gives 0 rows and leaves the Id range at INT64_MAX and 0, so a caller checks the
  // count before using the range. A limit of 0 is refused.
  EXPECT_EQ(db_->GetDownVInfoPage(false, 100, "c1", &minId, &maxId, rows), 0);
  EXPECT_EQ(minId, std::numeric_limits<int64_t>::max());
  EXPECT_EQ(maxId, 0);
  EXPECT_EQ(db_->GetDownVInfoLatest("c1", 0, &minId, &maxId, rows), -1);
}

TEST_F(DbTest, SaveDownloadUpdatesStateAndFinishOrInserts) {
  Seed(*db_);
  DownVInfoRecord stored{};
  const int64_t id = db_->GetDownVInfo("c1", 10, 20);
  ASSERT_EQ(db_->GetDownVInfoById(id, &stored), 0);

  DownVInfoRecord save = MakeDown("c1", 10, 20, 5);
  CopyRecordText(save.FilePath, "/elsewhere.avi");
  save.CreateTime = 1;
  save.FinishTime = 777;
  // A stored key: State and FinishTime change, while FilePath and CreateTime stay as stored even
  // though `save` carries other values.
  ASSERT_EQ(db_->SaveDownVInfo(save), 0);
  DownVInfoRecord after{};
  ASSERT_EQ(db_->GetDownVInfoById(id, &after), 0);
  EXPECT_EQ(after.State, 5);
  EXPECT_EQ(after.FinishTime, 777);
  EXPECT_EQ(RecordText(after.FilePath), RecordText(stored.FilePath));
  EXPECT_EQ(after.CreateTime, stored.CreateTime);

  // A key not stored (c9) is inserted; the seeded segments stay in order and c1 keeps state 5.
  ASSERT_EQ(db_->SaveDownVInfo(save = MakeDown("c9", 1, 2, 1)), 0);
  EXPECT_EQ(DownRows(path()), "c1/10-20/5 c1/30-40/3 c9/1-2/1");
  EXPECT_EQ(db_->GetDownVInfoById(9999, &after), -1);
}

TEST_F(DbTest, StateUpdatesStampTheFinishTimeFromTheWallClock) {
  Seed(*db_);
  db_->SetWallClockForTesting([]() -> int64_t { return 5000000000; });  // past 2038: 64 bits
  // The update stamps FinishTime from the replaced clock, so the exact value can be checked.
  ASSERT_EQ(db_->SetDownVInfoStateByTime("c1", 10, 20, 2), 0);
  DownVInfoRecord r{};
  ASSERT_EQ(db_->GetDownVInfoById(db_->GetDownVInfo("c1", 10, 20), &r), 0);
  EXPECT_EQ(r.FinishTime, 5000000000);
  EXPECT_EQ(r.State, 2);
}

TEST_F(DbTest, DownloadRangeByIdOrStartTime) {
  Seed(*db_);
  int64_t lo = -1, hi = -1;
  // StartTime gives the lowest and highest start, 10 and 30; EndTime plays no part.
  ASSERT_EQ(db_->GetDownVInfoRange("c1", &lo, &hi, "StartTime"), 0);
  EXPECT_EQ(lo, 10);
  EXPECT_EQ(hi, 30);
  // A cid with no segments gives 0 and 0 with success; a column other than Id or StartTime is
  // refused.
  ASSERT_EQ(db_->GetDownVInfoRange("none", &lo, &hi, "Id"), 0);
  EXPECT_EQ(lo, 0);
  EXPECT_EQ(hi, 0);
  EXPECT_EQ(db_->GetDownVInfoRange("c1", &lo, &hi, "State"), -1);
}

TEST_F(DbTest, RowsDeletedLocallyWaitForTheServer) {
  Seed(*db_);
  ASSERT_EQ(db_->MarkMsgInfoDeleted("ann", "c1"), 0);
  MsgInfoRows rows;
  // Marked rows are hidden from the source listing at once but kept for GetUnsyncedMsgInfo, in
  // ascending time, with only some columns read.
  EXPECT_EQ(db_->GetMsgInfoBySrc("ann", 1, rows), 0);  // hidden at once
  ASSERT_EQ(db_->GetUnsyncedMsgInfo("ann", "c1", rows), 2);
  EXPECT_EQ(rows[0]->TimeStamp, 100);
  EXPECT_EQ(rows[1]->TimeStamp, 200);
  EXPECT_EQ(rows[1]->Deleted, 1);
  EXPECT_EQ(RecordText(rows[1]->UserName), "ann");
  EXPECT_EQ(RecordText(rows[1]->Title), "");  // not among the columns read
  // The server confirmed: the rows go, one time at a time.
  for (const auto& r : rows) ASSERT_EQ(db_->DeleteMsgInfoByTime("ann", "c1", r->TimeStamp, r->TimeStamp, -1), 0);
  // The loop above deletes each confirmed row with from equal to to, as deleting by time keeps
  // both bounds; the list is cleared because the query appends.
  rows.clear();
  EXPECT_EQ(db_->GetUnsyncedMsgInfo("ann", "c1", rows), 0);
  EXPECT_EQ(MsgRows(path()), "ann/0/system/100 ann/2/b1/150 ann/2/b1/300 bob/1/c1/100");
}

}  // namespace
}  // namespace tavrin::testing
