// Keyset pages walk a table in (time, Id) order: rows that share a second
// across a page boundary, and download rows queued out of time order, come
// exactly once each.
#include <algorithm>
#include <list>
#include <set>
#include <vector>

#include "client/db/db_test_support.h"

namespace tavrin::testing {
namespace {

using Key = std::pair<int64_t, int64_t>;

// (time, Id) of each row, in the order given.
template <typename Rows, typename Time>
std::vector<Key> Keys(const Rows& rows, Time time) {
  std::vector<Key> keys;
  for (const auto& r : rows) keys.emplace_back(time(*r), r->Id);
  return keys;
}

// Asks `fetch` for the page after the last key of `seen` until a page is
// empty, appending each page's keys; returns the page sizes.
template <typename Fetch>
std::vector<int> PageOn(std::vector<Key>& seen, Fetch fetch) {
  std::vector<int> sizes;
  for (;;) {
    std::vector<Key> page;
    const int n = fetch(seen.back(), page);
    if (n <= 0) {
      EXPECT_EQ(n, 0);
      return sizes;
    }
    sizes.push_back(n);
    seen.insert(seen.end(), page.begin(), page.end());
  }
}

TEST_F(DbTest, MessagePagesShareASecondAcrossTheBoundary) {
  // 30 rows: times 1..10, then 20 rows in the same second 50, so the first
  // page of 20 ends inside that second.
  std::list<MsgInfoRecord> list;
  for (int t = 1; t <= 10; ++t) list.push_back(MakeMsg("ann", 1, "c1", t));
  for (int k = 0; k < 20; ++k) list.push_back(MakeMsg("ann", 1, "c" + std::to_string(k + 2), 50));
  ASSERT_EQ(db_->InsertMsgInfoList(list), 0);
  const auto time = [](const MsgInfoRecord& r) { return r.TimeStamp; };

  MsgInfoRows page;
  ASSERT_EQ(db_->GetMsgInfoPage("ann", 1, 20, 0, page), 20);
  std::vector<Key> seen = Keys(page, time);
  // Rows in one second that the first page left out are still ahead.
  ASSERT_EQ(page.back()->TimeStamp, 50);
  const auto messages = [&](bool older) {
    return [&, older](const Key& key, std::vector<Key>& page) {
      MsgInfoRows rows;
      const int n = db_->GetMsgInfoPageByKey("ann", 1, key.first, key.second, older, rows);
      page = Keys(rows, time);
      return n;
    };
  };
  PageOn(seen, messages(true));
  ASSERT_EQ(seen.size(), 30u);
  EXPECT_TRUE(std::is_sorted(seen.rbegin(), seen.rend()));  // strictly newest first: no repeats
  EXPECT_EQ(std::set<Key>(seen.begin(), seen.end()).size(), 30u);

  // And back toward the newest from the oldest row, nearest first.
  std::vector<Key> back{seen.back()};
  PageOn(back, messages(false));
  EXPECT_EQ(std::vector(back.rbegin(), back.rend()), seen);
}

TEST_F(DbTest, DownloadRowsQueuedOutOfTimeOrderPageAs20And20And5) {
  // Ids rise with insertion while start times jump about.
  std::list<DownVInfoRecord> list;
  for (int k = 0; k < 45; ++k) {
    const int64_t start = 1000 + ((k * 17) % 45) * 60;
    list.push_back(MakeDown("c1", start, start + 30));
  }
  ASSERT_EQ(db_->InsertDownVInfoList(list), 0);
  const auto time = [](const DownVInfoRecord& r) { return r.StartTime; };

  int64_t minId = 0, maxId = 0;
  DownVInfoRows page;
  ASSERT_EQ(db_->GetDownVInfoLatest("c1", 20, &minId, &maxId, page), 20);
  std::vector<Key> seen = Keys(page, time);
  const std::vector<int> sizes = PageOn(seen, [&](const Key& key, std::vector<Key>& keys) {
    DownVInfoRows older;
    const int n = db_->GetDownVInfoPageByKey(false, key.first, key.second, "c1", older);
    keys = Keys(older, time);
    return n;
  });
  EXPECT_EQ(sizes, (std::vector<int>{20, 5}));  // after the first 20
  ASSERT_EQ(seen.size(), 45u);
  EXPECT_TRUE(std::is_sorted(seen.rbegin(), seen.rend()));
  EXPECT_EQ(std::set<Key>(seen.begin(), seen.end()).size(), 45u);

  // Newer pages from the oldest row give the rest nearest first.
  DownVInfoRows newer;
  ASSERT_EQ(db_->GetDownVInfoPageByKey(true, seen.back().first, seen.back().second, "c1", newer), 20);
  EXPECT_EQ(newer.front()->StartTime, seen[43].first);
  EXPECT_EQ(newer.back()->StartTime, seen[24].first);
}

TEST_F(DbTest, MessagePagesLeaveOutDeletedRowsAndOtherAccounts) {
  ASSERT_EQ(db_->InsertMsgInfoList({MakeMsg("ann", 1, "c1", 10), MakeMsg("ann", 1, "c2", 20),
                                    MakeMsg("bob", 1, "c1", 30), MakeMsg("ann", 2, "b1", 40)}),
            0);
  ASSERT_EQ(db_->MarkMsgInfoDeleted("ann", "c2"), 0);
  MsgInfoRows rows;
  ASSERT_EQ(db_->GetMsgInfoPageByKey("ann", 1, INT64_MAX, INT32_MAX, true, rows), 1);
  EXPECT_EQ(rows[0]->TimeStamp, 10);
  EXPECT_EQ(db_->GetMsgInfoPageByKey(nullptr, 1, 0, 0, false, rows), -1);
}

}  // namespace
}  // namespace tavrin::testing
