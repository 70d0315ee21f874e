// The process-wide DB used from four threads at once, as the UI thread, the
// SDK callbacks and the workers use it: inserting, paging, deleting and
// updating downloads. Every operation succeeds, pages stay in order, and the
// rows at the end are exactly those the threads left; the store opened
// again while another thread uses it. Runs under ThreadSanitizer too.
#include <atomic>
#include <list>
#include <thread>
#include <vector>

#include "client/db/db_test_support.h"

namespace tavrin::testing {
namespace {

constexpr int kBatches = 30;
constexpr int kBatchSize = 10;
constexpr int kSeeded = 100;

TEST(DbThreadTest, FourThreadsInsertPageAndDelete) {
  TestTempDir dir;
  const std::string path = dir.File("Client.db");
  ASSERT_EQ(DB::GetInstance()->Open(path.c_str()), 0);
  {
    std::list<MsgInfoRecord> seed;
    for (int t = 1; t <= kSeeded; ++t) seed.push_back(MakeMsg("ann", 1, "old", t));
    ASSERT_EQ(DB::GetInstance()->InsertMsgInfoList(seed), 0);
  }
  std::atomic<int> failures{0};
  std::atomic<bool> writersDone{false};
  const auto check = [&](bool ok) {
    if (!ok) ++failures;
  };

  std::thread inserter([&] {
    for (int b = 0; b < kBatches; ++b) {
      std::list<MsgInfoRecord> list;
      for (int k = 0; k < kBatchSize; ++k) list.push_back(MakeMsg("ann", 1, "new", 1000 + b * kBatchSize + k));
      check(DB::GetInstance()->InsertMsgInfoList(list) == 0);
      check(DB::GetInstance()->InsertMsgInfo(MakeMsg("ann", 2, "bell", 1000 + b)) > 0);
    }
  });
  std::thread deleter([&] {
    for (int from = 1; from <= kSeeded; from += 10) {
      check(DB::GetInstance()->MarkMsgInfoDeleted("ann", "nobody") == 0);
      check(DB::GetInstance()->DeleteMsgInfoByTime("ann", "old", from, from + 9, 1) == 0);
    }
  });
  std::thread downloads([&] {
    DB* db = DB::GetInstance();
    for (int k = 0; k < 40; ++k) {
      check(db->SaveDownVInfo(MakeDown("c1", 100 + k, 200 + k, 7)) == 0);
      check(db->SetDownVInfoState("c1", {{100 + k, 200 + k}}, 5) == 0);
      int64_t minId = 0, maxId = 0;
      DownVInfoRows rows;
      check(db->GetDownVInfoLatest("c1", 20, &minId, &maxId, rows) >= 1);
      check(db->IsTableExist("DownVInfo", nullptr) == 1);
    }
    check(db->ResetDownVInfoState("c1", 5, 2) == 0);
  });
  std::thread pager([&] {
    int rounds = 0;
    while (!writersDone.load() || rounds < 5) {
      ++rounds;
      MsgInfoRows page;
      const int n = DB::GetInstance()->GetMsgInfoPage("ann", 1, 20, 0, page);
      check(n >= 0);
      for (size_t i = 1; i < page.size(); ++i) check(page[i - 1]->TimeStamp > page[i]->TimeStamp);
      if (!page.empty()) {
        MsgInfoRows older;
        check(DB::GetInstance()->GetMsgInfoPageByKey("ann", 1, page.back()->TimeStamp, page.back()->Id, true,
                                                     older) >= 0);
        for (const auto& r : older) check(r->TimeStamp < page.back()->TimeStamp);
      }
      check(DB::GetInstance()->GetUnreadCount("ann", 1) >= 0);
    }
  });

  inserter.join();
  deleter.join();
  downloads.join();
  writersDone = true;
  pager.join();

  EXPECT_EQ(failures.load(), 0);
  MsgInfoRows rows;
  EXPECT_EQ(DB::GetInstance()->GetMsgInfoBySrc("ann", 1, rows), kBatches * kBatchSize);
  EXPECT_EQ(rows.front()->TimeStamp, 1000);
  EXPECT_EQ(DB::GetInstance()->GetUnreadCount("ann", 2), kBatches);
  EXPECT_EQ(DownRows(path).find("/5"), std::string::npos);  // every finished one reset to 2
  EXPECT_EQ(DB::Release(), 0);
}

// The store opened again on one thread while another asks which tables it
// has: the asking never meets the connection the open closes, nor the gap
// before the new one.
TEST(DbThreadTest, TablesAreAskedSafelyWhileTheStoreIsOpenedAgain) {
  TestTempDir dir;
  const std::string path = dir.File("Client.db");
  DB db;
  ASSERT_EQ(db.Open(path.c_str()), 0);
  std::atomic<bool> done{false};
  std::atomic<int> asked{0};
  std::atomic<int> wrong{0};
  std::thread asker([&] {
    while (!done.load() || asked.load() < 50) {
      if (db.IsTableExist("MsgInfo", nullptr) != 1) ++wrong;
      ++asked;
    }
  });
  for (int k = 0; k < 100; ++k) ASSERT_EQ(db.Open(path.c_str()), 0);
  done = true;
  asker.join();
  EXPECT_EQ(wrong.load(), 0) << "of " << asked.load();
}

}  // namespace
}  // namespace tavrin::testing
