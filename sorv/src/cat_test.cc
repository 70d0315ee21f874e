// cat_test.cc: the cluster allocation table on a formatted 4 MiB card:
// allocation order and bounds, links, freeing, walks, kinds, flushes.
#include "cat.h"

#include <gtest/gtest.h>

#include "disk_format.h"
#include "test_card.h"
#include "work.h"

namespace tavrin {
namespace {

// 4 MiB with 745-sector clusters: 10 whole clusters, a cluster count of 9,
// n = 1; the data area is clusters 7 and 8.
class CatTest : public ::testing::Test {
 protected:
  void SetUp() override {
    card_ = std::make_unique<MemCard>(4 * kMiB, log_);
    ASSERT_EQ(0, card_->MountAndFormat());
    wk_ = SorvWorkGet();
    ASSERT_EQ(9u, wk_->wkClusterCount);
  }
  // The table entry as stored on the card (first copy).
  SorvCAE_t OnCard(uint32_t c) {
    SorvCAE_t e;
    Decode(card_->bytes().data() + kClusterBytes + 8 * c, &e);
    return e;
  }
  std::shared_ptr<WriteLog> log_ = std::make_shared<WriteLog>();
  std::unique_ptr<MemCard> card_;
  SorvWork_t* wk_ = nullptr;
};

// A larger card gives chains room: 16 MiB, 35 free clusters.
class CatChainTest : public CatTest {
 protected:
  void SetUp() override {
    card_ = std::make_unique<MemCard>(16 * kMiB, log_);
    ASSERT_EQ(0, card_->MountAndFormat());
    wk_ = SorvWorkGet();
  }
  std::vector<uint32_t> Chain(uint32_t (*alloc)(uint32_t), int n) {
    std::vector<uint32_t> out;
    uint32_t prev = 0;
    for (int i = 0; i < n; ++i) out.push_back(prev = alloc(prev));
    return out;
  }
};

uint32_t AllocD(uint32_t prev) { return static_cast<uint32_t>(SorvDClusterAlloc(prev, false)); }
uint32_t AllocI(uint32_t prev) { return static_cast<uint32_t>(SorvIClusterAlloc(prev, false)); }

TEST_F(CatTest, AllocationStartsAtCursorAndWraps) {
  EXPECT_EQ(7u, wk_->wkAClusterFirst);
  EXPECT_EQ(2u, wk_->wkFClusterCount);
  EXPECT_EQ(7, SorvDClusterAlloc(0, false));
  EXPECT_EQ(8, SorvDClusterAlloc(7, false));
  EXPECT_EQ(-1, SorvCAEAlloc());  // nothing free, no scan
  EXPECT_TRUE(SorvCAERecycle(7, false));
  // The cursor is at the last cluster: the search wraps to 7.
  EXPECT_EQ(7, SorvCAEAlloc());
}

TEST_F(CatTest, FreeCountThatLiesEndsAfterOneRound) {
  for (int i = 0; i < 2; ++i) ASSERT_GT(SorvTClusterAlloc(0, false), 0);
  wk_->wkFClusterCount = 5;  // disagrees with the table
  EXPECT_EQ(-1, SorvCAEAlloc());
}

TEST_F(CatTest, FlushWritesOnlyChangedSectors) {
  log_->records.clear();
  ASSERT_TRUE(SorvCAESet(8, SorvCAE_t{kCaeBadPrev, kCaeBadNext}));
  ASSERT_TRUE(catCacheFlush());
  ASSERT_EQ(1u, log_->records.size());
  EXPECT_EQ(kClusterBytes, log_->records[0].offset);
  EXPECT_EQ(512u, log_->records[0].data.size());
  EXPECT_EQ(kCaeBadPrev, OnCard(8).caePrev);
  log_->records.clear();
  ASSERT_TRUE(catCacheFlush());  // nothing changed
  EXPECT_TRUE(log_->records.empty());
  EXPECT_EQ(kStateBad, SorvClusterState(8));
  EXPECT_EQ(kKindBad, SorvClusterKind(8));
}

TEST_F(CatTest, WriteThroughReachesCardAtOnce) {
  ASSERT_TRUE(SorvCAEWrite(8, SorvCAE_t{kCaeIctHead, kCaeIctTail}));
  EXPECT_EQ(kCaeIctTail, OnCard(8).caeNext);
  EXPECT_EQ(int64_t{kCaeIctHead}, SorvCAEPrevGet(8));
}

TEST_F(CatTest, OutOfRangeClustersAreRefused) {
  SorvCAE_t e;
  EXPECT_FALSE(SorvCAERead(9, &e));
  EXPECT_EQ(-1, SorvCAEPrevGet(0xFFFFFFFF));
  EXPECT_FALSE(SorvCAESet(9, SorvCAE_t{0, 0}));
  EXPECT_FALSE(SorvCAEWrite(9, SorvCAE_t{0, 0}));
  EXPECT_EQ(kStateOut, SorvClusterState(9));
  EXPECT_EQ(-1, SorvChainLast(0));  // 0 is a marker position, never a cluster
}

TEST_F(CatTest, KindsOfTheReservedClusters) {
  struct Case { uint32_t cluster; int kind; };
  const Case cases[] = {{0, kKindHeader}, {1, kKindCat}, {4, kKindCat}, {5, kKindBBox},
                        {6, kKindTCluster}, {7, kKindFreeCluster}};
  for (const Case& c : cases) EXPECT_EQ(c.kind, SorvClusterKind(c.cluster)) << c.cluster;
  EXPECT_EQ(kStateFree, SorvClusterState(7));
  EXPECT_EQ(kStateUsed, SorvClusterState(1));
}

TEST_F(CatTest, FailedFlushOnWindowLoadKeepsTheWindow) {
  SorvCacheSet(64, 4, 4);  // 64 entries per window: clusters 0-63 share one
  wk_->wkClusterCount = 200;  // pretend a larger card so a second window exists
  ASSERT_TRUE(SorvCAESet(9, SorvCAE_t{kCaeBadPrev, kCaeBadNext}));
  card_->image()->failWrites = true;
  SorvCAE_t e;
  EXPECT_FALSE(SorvCAERead(100, &e));  // load of window 1 needs the flush
  EXPECT_EQ(0, wk_->wkCATCacheIdx);
  card_->image()->failWrites = false;
  ASSERT_TRUE(SorvCAERead(9, &e));
  EXPECT_EQ(kCaeBadPrev, +e.caePrev);  // the change is still there
  EXPECT_TRUE(catCacheFlush());
  EXPECT_EQ(kCaeBadPrev, OnCard(9).caePrev);
  wk_->wkClusterCount = 9;
}

TEST_F(CatChainTest, RecycleMiddleAndHeadMoveLinksAndMarkers) {
  auto d = Chain(AllocD, 3);
  const uint32_t freeBefore = wk_->wkFClusterCount;
  ASSERT_TRUE(SorvCAERecycle(d[1], true));
  EXPECT_EQ(int64_t{d[2]}, SorvCAENextGet(d[0]));
  EXPECT_EQ(int64_t{d[0]}, SorvCAEPrevGet(d[2]));
  EXPECT_EQ(kStateFree, SorvClusterState(d[1]));
  ASSERT_TRUE(SorvCAERecycle(d[0], true));
  EXPECT_EQ(int64_t{kCaeDctHead}, SorvCAEPrevGet(d[2]));
  EXPECT_EQ(int64_t{kCaeDctTail}, SorvCAENextGet(d[2]));
  EXPECT_EQ(freeBefore + 2, wk_->wkFClusterCount);
  EXPECT_EQ(kCaeDctHead, OnCard(d[2]).caePrev);  // flushed
}

TEST_F(CatChainTest, CatRecycleFreesTheRestAndEndsTheChain) {
  auto d = Chain(AllocD, 4);
  const uint32_t freeBefore = wk_->wkFClusterCount;
  ASSERT_TRUE(SorvCATRecycle(d[1]));
  EXPECT_EQ(freeBefore + 3, wk_->wkFClusterCount);
  EXPECT_EQ(int64_t{kCaeDctTail}, SorvCAENextGet(d[0]));
  for (int i = 1; i < 4; ++i) EXPECT_EQ(kStateFree, SorvClusterState(d[i]));
  EXPECT_EQ(kCaeDctTail, OnCard(d[0]).caeNext);
}

TEST_F(CatChainTest, WalksAndKinds) {
  auto i = Chain(AllocI, 3);
  EXPECT_EQ(int64_t{i[0]}, SorvChainFirst(i[2]));
  EXPECT_EQ(int64_t{i[2]}, SorvChainLast(i[0]));
  EXPECT_EQ(kKindICluster, SorvClusterKind(i[1]));
  auto d = Chain(AllocD, 2);
  EXPECT_EQ(kKindUsed, SorvClusterKind(d[0]));
}

TEST_F(CatChainTest, CyclesEndWalksAndRecycles) {
  auto d = Chain(AllocD, 3);
  // A damaged table: the tail points back to the head.
  ASSERT_TRUE(SorvCAENextSet(d[2], d[0]));
  ASSERT_TRUE(SorvCAEPrevSet(d[0], d[2]));
  EXPECT_EQ(-1, SorvChainLast(d[0]));
  EXPECT_EQ(-1, SorvChainFirst(d[1]));
  ASSERT_TRUE(SorvCAENextSet(d[1], d[1]));  // self link
  EXPECT_EQ(-1, SorvChainLast(d[0]));
  EXPECT_TRUE(SorvCATRecycle(d[0]));  // ends; frees what it reached
  EXPECT_EQ(kStateFree, SorvClusterState(d[0]));
  EXPECT_EQ(kStateFree, SorvClusterState(d[1]));
}

TEST_F(CatChainTest, LinkFailureLeavesClusterFree) {
  const uint32_t freeBefore = wk_->wkFClusterCount;
  card_->image()->failWrites = true;
  EXPECT_EQ(-1, SorvDClusterAlloc(0, true));  // write-through of the new head fails
  card_->image()->failWrites = false;
  EXPECT_EQ(freeBefore, wk_->wkFClusterCount);
}

}  // namespace
}  // namespace tavrin
