#include "client/download/download_list_pager.h"

#include <gtest/gtest.h>

#include <cstring>
#include <list>
#include <set>
#include <string>

#include "base/log_test_support.h"
#include "client/db/db.h"
#include "client/db/db_test_support.h"

namespace tavrin {
namespace {

// Also with Ids past 2^31, as a store used for years holds: the keys the
// pages continue from keep the whole Id.
TEST(DownloadListPagerTest, FortyFiveRowsStoredOutOfStartOrderPageAsTwentyTwentyFive) {
  for (int64_t sequence : {int64_t{0}, (int64_t{1} << 31) + 5}) {
    SCOPED_TRACE(sequence);
    tavrin::testing::TempDir dir;
    DB db;
    ASSERT_EQ(db.Open(dir.File("Client.db").c_str()), 0);
    testing::ExecOnFile(dir.File("Client.db"),
                        "INSERT INTO sqlite_sequence(name, seq) VALUES('DownVInfo', " + std::to_string(sequence) + ");");
    // Ids follow insertion, start times do not: every 7th step, modulo 45.
    std::list<DownVInfoRecord> rows;
    for (int i = 0; i < 45; ++i) {
      DownVInfoRecord row{};
      std::strcpy(row.DevCid, "camA");
      row.StartTime = 1774771200 + (i * 7 % 45) * 600;
      row.EndTime = row.StartTime + 60;
      row.State = 5;
      rows.push_back(row);
    }
    // Two rows with the same start: the Id breaks the tie.
    rows.back().StartTime = rows.front().StartTime;
    rows.back().EndTime = rows.front().EndTime + 5;
    ASSERT_EQ(db.InsertDownVInfoList(rows), 0);
    DownVInfoRecord other{};
    std::strcpy(other.DevCid, "camB");
    other.StartTime = 1774771200;
    other.EndTime = 1774771260;
    ASSERT_EQ(db.InsertDownVInfoList({other}), 0);

    DownloadListPager pager(&db, "camA", 0);
    DownVInfoRows shown;
    EXPECT_EQ(pager.FirstFill(shown), 20);
    EXPECT_EQ(pager.PageOlder(100, shown), 20);
    EXPECT_EQ(pager.PageOlder(2000, shown), DownloadListPager::kDamped);  // within 3 s
    EXPECT_EQ(pager.PageOlder(3200, shown), 5);
    EXPECT_EQ(pager.PageOlder(6400, shown), 0);  // "There is no more data."
    EXPECT_EQ(pager.PageNewer(6400, shown), 0);
    ASSERT_EQ(shown.size(), 45u);
    std::set<int64_t> ids;
    for (size_t i = 0; i < shown.size(); ++i) {
      ids.insert(shown[i]->Id);
      EXPECT_GT(shown[i]->Id, sequence);
      EXPECT_STREQ(shown[i]->DevCid, "camA");
      if (i > 0) {  // newest first, ties by Id
        const auto& a = *shown[i - 1];
        const auto& b = *shown[i];
        EXPECT_TRUE(a.StartTime > b.StartTime || (a.StartTime == b.StartTime && a.Id > b.Id)) << i;
      }
    }
    EXPECT_EQ(ids.size(), 45u);  // none skipped, none twice
  }
}

}  // namespace
}  // namespace tavrin
