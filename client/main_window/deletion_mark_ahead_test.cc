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

}  // namespace
}  // namespace tavrin::testing
