// A deletion made while a burst of received pages waits to be stored (a
// large account's sign-in keeps the storage worker busy for seconds): its
// mark reaches the store before those pages, so a kill meanwhile does not
// lose it, and the rows the pages bring are marked too.
#include <gtest/gtest.h>

#include <condition_variable>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "client/db/db.h"
#include "client/db/db_test_support.h"
#include "client/db/fault_vfs.h"
#include "client/main_window/main_message_work.h"
#include "client/messages/local_day_range.h"
#include "client/messages/message_deletion.h"
#include "client/messages/store_rows_in_db.h"
#include "client/testing/test_temp_dir.h"

namespace tavrin::testing {
namespace {

constexpr char kMarkUser[] = "me";
constexpr char kMarkCid[] = "cam";
constexpr LocalDayRange kMarkDay = {1700006400, 1700092800};
const std::vector<int64_t> kMarkStored = {1700010000, 1700020000, 1700030000};
constexpr int64_t kMarkInAPage = 1700040000;  // a row of the day only a waiting page holds
constexpr int64_t kMarkOtherDay = 1700100000;

class DeletionMarkAheadTest : public ::testing::Test {
 protected:
  // A fresh store and work for each case.
  void Start(const std::string& name) {
    ASSERT_EQ(DB::GetInstance()->Open(dir_.File(name + ".db").c_str()), 0);
    for (int64_t time : kMarkStored) ASSERT_GT(DB::GetInstance()->InsertMsgInfo(MakeMsg(kMarkUser, kMsgSrcCamera, kMarkCid, time)), 0);
    free_ = false;
    markedAtFirstPage_ = -1;
    work_ = std::make_unique<MainMessageWork>(nullptr, true, [this](const std::list<MsgInfoRecord>& rows) {
      if (markedAtFirstPage_ < 0) markedAtFirstPage_ = Marked();
      return StoreRowsInDb(*DB::GetInstance(), rows);
    });
  }
  void TearDown() override { Finish(); }
  void Finish() {
    work_.reset();
    DB::Release();
  }
  // Holds the storage worker until Release(), so what is posted meanwhile waits.
  void Hold() {
    work_->Store([this](DB&) {
      std::unique_lock<std::mutex> lock(lock_);
      released_.wait(lock, [this] { return free_; });
    });
  }
  void Release() {
    {
      std::lock_guard<std::mutex> lock(lock_);
      free_ = true;
    }
    released_.notify_all();
  }
  void PostPage(int64_t time) {
    std::list<MsgInfoRecord> rows{MakeMsg(kMarkUser, kMsgSrcCamera, kMarkCid, time)};
    ASSERT_TRUE(work_->storage().PostRows(std::move(rows), nullptr));
  }
  // Rows of the device marked deleted and not yet asked of the server.
  static int Marked() {
    MsgInfoRows rows;
    return DB::GetInstance()->GetUnsyncedMsgInfo(kMarkUser, kMarkCid, rows);
  }

  TestTempDir dir_;
  std::unique_ptr<MainMessageWork> work_;
  int markedAtFirstPage_ = -1;  // read on the worker as the first page is stored
  std::mutex lock_;
  std::condition_variable released_;
  bool free_ = false;
};

// Each way of deleting, made while pages wait: marked before the first
// page is stored; and once all is stored, the row of the day a waiting page
// brought is marked too, the other day's row shown.
TEST_F(DeletionMarkAheadTest, AMarkGoesAheadOfWaitingPagesAndAgainBehindThem) {
  struct Case {
    const char* name;
    std::function<void(MessageDeletion&)> remove;
    int markedFirst;  // rows marked before the first waiting page is stored
    int markedLast;   // once everything is stored
  };
  const std::vector<Case> cases = {
      {"a day", [](MessageDeletion& d) { d.DeleteDay({kMarkCid}, kMarkDay); }, 3, 4},
      {"a tab", [](MessageDeletion& d) { d.DeleteTab({kMarkCid}, kMsgSrcCamera, ""); }, 3, 5},
      {"one second", [](MessageDeletion& d) { d.DeleteMessagesAt(kMarkCid, kMarkStored[1]); }, 1, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Start(c.name);
    Hold();
    PostPage(kMarkInAPage);
    PostPage(kMarkOtherDay);
    MessageDeletion deletion(*work_, kMarkUser);
    c.remove(deletion);
    Release();
    work_->WaitIdle();
    EXPECT_EQ(markedAtFirstPage_, c.markedFirst) << "the mark waited behind the pages";
    EXPECT_EQ(Marked(), c.markedLast);
    Finish();
  }
}

// The removals of written requests that wait together at the queue's end
// (a tab's clears, written back to back while the worker is busy) commit
// once, each device's rows and clear mark with them; a job posted between
// two removals still runs between them.
TEST_F(DeletionMarkAheadTest, RemovalsWaitingTogetherCommitOnceAndKeepTheirOrder) {
  FaultVfs vfs(dir_.path());  // counts the store's disk syncs
  const std::vector<std::string> cids{"c1", "c2", "c3"};
  const auto seed = [&] {
    std::vector<DB::ClearMark> marks;
    for (const std::string& cid : cids) {
      ASSERT_GT(DB::GetInstance()->InsertMsgInfo(MakeMsg(kMarkUser, kMsgSrcCamera, cid, 1000)), 0);
      marks.push_back({cid, 2000});
    }
    ASSERT_EQ(DB::GetInstance()->MarkDevicesCleared(kMarkUser, marks), 0);
  };
  const auto removal = [](const std::string& cid) {
    return DB::SentRows{kMarkUser, cid, {1000}, MsgRowKinds::kMessages, 2000};
  };
  const auto left = [](const std::string& cid) {
    MsgInfoRows rows;
    int64_t upTo = 0;
    return DB::GetInstance()->GetUnsyncedMsgInfo(kMarkUser, cid.c_str(), rows) +
           DB::GetInstance()->GetClearMark(kMarkUser, cid.c_str(), &upTo);
  };
  Start("removals");
  seed();
  int before = vfs.syncs();
  work_->RemoveSent(removal("c1"));
  work_->WaitIdle();
  const int oneCommit = vfs.syncs() - before;
  ASSERT_GT(oneCommit, 0);

  ASSERT_EQ(DB::GetInstance()->DeleteMsgInfo(kMarkUser, nullptr, -1), 0);
  seed();
  Hold();
  before = vfs.syncs();
  for (const std::string& cid : cids) work_->RemoveSent(removal(cid));
  Release();
  work_->WaitIdle();
  EXPECT_EQ(vfs.syncs() - before, oneCommit);
  for (const std::string& cid : cids) EXPECT_EQ(left(cid), 0) << cid;

  ASSERT_EQ(DB::GetInstance()->DeleteMsgInfo(kMarkUser, nullptr, -1), 0);
  seed();
  Hold();
  work_->RemoveSent(removal("c1"));
  int seenBetween = -1;
  work_->Store([&](DB&) { seenBetween = left("c1") * 10 + left("c2"); });
  work_->RemoveSent(removal("c2"));
  Release();
  work_->WaitIdle();
  EXPECT_EQ(seenBetween, 2);  // c1 gone, c2's row and mark still there
  EXPECT_EQ(left("c2"), 0);
  Finish();
}

}  // namespace
}  // namespace tavrin::testing
