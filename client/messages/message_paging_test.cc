#include <gtest/gtest.h>

#include <set>

#include "client/db/db_test_support.h"
#include "client/messages/message_item_text.h"

namespace tavrin {
namespace {

using testing::MakeMsg;

class MessagePagingTest : public testing::DbTest {
 protected:
  // Loads pages as the centre does, from the oldest shown row on.
  std::multiset<int64_t> PageAll(ShownTimes& shown) {
    std::multiset<int64_t> seen;
    MsgInfoRows rows;
    db_->GetMsgInfoPage("me", kMsgSrcCamera, 20, 0, rows);
    while (!rows.empty()) {
      EXPECT_LE(rows.size(), 20u);
      for (const auto& row : rows) {
        seen.insert(row->TimeStamp);
        shown.Note(row->TimeStamp, row->Id);
      }
      rows.clear();
      db_->GetMsgInfoPageByKey("me", kMsgSrcCamera, shown.Oldest(), shown.OldestId(), true, rows);
    }
    return seen;
  }
};

TEST_F(MessagePagingTest, RowsSharingASecondAcrossAPageBoundaryAllAppear) {
  for (int i = 0; i < 15; ++i) {
    ASSERT_GT(db_->InsertMsgInfo(MakeMsg("me", kMsgSrcCamera, "C" + std::to_string(i), 5000)), 0);
    ASSERT_GT(db_->InsertMsgInfo(MakeMsg("me", kMsgSrcCamera, "C1", 6000 + i)), 0);
  }
  ShownTimes shown;
  const std::multiset<int64_t> seen = PageAll(shown);
  EXPECT_EQ(seen.size(), 30u);
  EXPECT_EQ(seen.count(5000), 15u);
  // Reopened: the shown range starts over, the same rows come again.
  shown.Reset();
  EXPECT_EQ(PageAll(shown).size(), 30u);
}

}  // namespace
}  // namespace tavrin
