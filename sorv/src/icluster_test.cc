// icluster_test.cc: SIE slot hand-out and removal of segments with the
// repair of hours and months above them.
#include "icluster.h"

#include <gtest/gtest.h>

#include "cat.h"
#include "disk_format.h"
#include "tcluster.h"
#include "test_card.h"
#include "work.h"

namespace tavrin {
namespace {


// Each test runs on a freshly formatted 16 MiB in-memory card. wk_ is its work record.
class IClusterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(0, card_.MountAndFormat());
    wk_ = SorvWorkGet();
  }
  // A month in T-cluster t with one hour (slot) whose chain starts at a new
  // I-cluster; returns the I-cluster.
  uint32_t NewHour(uint32_t t, SorvTCD_t* tcd, uint32_t slot, bool initTcd) {
    // With initTcd false, the caller's existing tcd is reused, so one month can get several hours.
    if (initTcd) {
      // The month starts slot hours after kMar2016, in microseconds.
      EXPECT_TRUE(SorvTCDInit(t, (kMar2016 + slot * 3600ull) * kUs, slot, tcd));
    }
    const uint32_t i = static_cast<uint32_t>(SorvIClusterAlloc(0, true));
    SorvICD_t icd;
    EXPECT_TRUE(SorvICDInit(i, &icd));
    // The hour entry takes the month's flag and points at the new I-cluster as its chain head.
    EXPECT_TRUE(SorvTIEWrite(t, slot, SorvTIE_t{kTieMagic, tcd->tcdFlag, i, {}}));
    // Only the upper end of the hour range is widened. The lower end stays as SorvTCDInit set it.
    tcd->tcdTIERange[1] = std::max(tcd->tcdTIERange[1], slot);
    EXPECT_TRUE(SorvTCDWrite(t, *tcd));
    return i;
  }
  // Hands out a slot and writes a closed segment into it.
  int64_t AddSegment(uint32_t* i, SorvICD_t* icd) {
    const int64_t slot = SorvSIEAlloc(i, icd);
    if (slot < 0) return slot;
    SorvSIE_t sie{};
    sie.sieMagic = kSieMagic;
    sie.sieFlag = icd->icdFlag;
    sie.sieOverFlag = 1;
    EXPECT_TRUE(SorvSIEWrite(*i, static_cast<uint32_t>(slot), sie));
    return slot;
  }
  MemCard card_{16 * kMiB};
  SorvWork_t* wk_ = nullptr;
};

// With 744 slots per I-cluster, the first 744 segments fill the first cluster. The 745th links a
// new cluster after it as the chain's tail and starts that cluster's count at 1.
TEST_F(IClusterTest, FullIClusterMovesOnToANewOne) {
  SorvTCD_t tcd;
  uint32_t i = NewHour(wk_->wkTCTFCluster, &tcd, 0, true);
  const uint32_t first = i;
  SorvICD_t icd;
  ASSERT_TRUE(SorvICDRead(i, &icd));
  for (int64_t n = 0; n < 744; ++n) ASSERT_EQ(n, AddSegment(&i, &icd));
  EXPECT_EQ(first, i);
  EXPECT_EQ(744u, +icd.icdSIECount);
  EXPECT_EQ(0, AddSegment(&i, &icd));  // the 745th
  EXPECT_NE(first, i);
  EXPECT_EQ(int64_t{i}, SorvCAENextGet(first));
  EXPECT_EQ(int64_t{kCaeIctTail}, SorvCAENextGet(i));
  EXPECT_EQ(1u, +icd.icdSIECount);
}

TEST_F(IClusterTest, UnwrittenSlotIsHandedOutAgain) {
  SorvTCD_t tcd;
  uint32_t i = NewHour(wk_->wkTCTFCluster, &tcd, 0, true);
  SorvICD_t icd;
  ASSERT_TRUE(SorvICDRead(i, &icd));
  ASSERT_EQ(0, AddSegment(&i, &icd));
  // Slot 1 is counted on the card but never written, so both the in-memory and the reread
  // descriptor get slot 1 again, and the count stays 2.
  EXPECT_EQ(1, SorvSIEAlloc(&i, &icd));  // a writer crashed before writing it
  SorvICD_t reread;
  ASSERT_TRUE(SorvICDRead(i, &reread));
  EXPECT_EQ(1, SorvSIEAlloc(&i, &reread));
  EXPECT_EQ(2u, +reread.icdSIECount);
  // Not the last of its chain: refused.
  uint32_t head = i;
  // Linking a cluster after i makes i no longer the tail, so allocation from it is refused.
  ASSERT_GT(SorvIClusterAlloc(i, true), 0);
  EXPECT_EQ(-1, SorvSIEAlloc(&head, &reread));
}

TEST_F(IClusterTest, RemovingSegmentsKeepsHolesAndShrinksAtTheEnd) {
  SorvTCD_t tcd;
  const uint32_t t = wk_->wkTCTFCluster;
  uint32_t i = NewHour(t, &tcd, 3, true);
  SorvICD_t icd;
  ASSERT_TRUE(SorvICDRead(i, &icd));
  for (int n = 0; n < 3; ++n) ASSERT_EQ(n, AddSegment(&i, &icd));
  SorvSIE_t sie;
  ASSERT_TRUE(SorvSIERead(i, 0, &sie));
  // Removing slot 0 leaves a hole: the count stays 3 because slot 2 is still above it.
  ASSERT_TRUE(SorvSIERecycle(t, &tcd, 3, nullptr, i, &icd, 0, sie, false));
  ASSERT_TRUE(SorvSIERead(i, 0, &sie));
  EXPECT_EQ(0u, +sie.sieMagic);
  EXPECT_EQ(3u, +icd.icdSIECount);
  ASSERT_TRUE(SorvSIERead(i, 2, &sie));
  // Removing the last slot shrinks the count to 2, because slot 1 is still written.
  ASSERT_TRUE(SorvSIERecycle(t, &tcd, 3, nullptr, i, &icd, 2, sie, false));
  SorvICD_t back;
  ASSERT_TRUE(SorvICDRead(i, &back));
  EXPECT_EQ(2u, +back.icdSIECount);
  EXPECT_FALSE(SorvSIERecycle(t, &tcd, 3, nullptr, i, &icd, 5, sie, false));  // beyond the count
}

// The month is not the T-cluster chain head and has only one hour with one segment. Removing that
// segment frees both the I-cluster and the month's T-cluster, and the head month becomes the last
// again.
TEST_F(IClusterTest, RemovingTheOnlySegmentOfANonHeadMonthFreesItsClusters) {
  SorvTCD_t headTcd;
  NewHour(wk_->wkTCTFCluster, &headTcd, 0, true);
  const uint32_t t = static_cast<uint32_t>(SorvTClusterAlloc(wk_->wkTCTFCluster, true));
  SorvTCD_t tcd;
  uint32_t i = NewHour(t, &tcd, 7, true);
  SorvICD_t icd;
  ASSERT_TRUE(SorvICDRead(i, &icd));
  ASSERT_EQ(0, AddSegment(&i, &icd));
  const uint32_t freeBefore = wk_->wkFClusterCount;
  SorvSIE_t sie;
  ASSERT_TRUE(SorvSIERead(i, 0, &sie));
  ASSERT_TRUE(SorvSIERecycle(t, &tcd, 7, nullptr, i, &icd, 0, sie, false));
  EXPECT_EQ(freeBefore + 2, wk_->wkFClusterCount);
  EXPECT_EQ(kStateFree, SorvClusterState(i));
  EXPECT_EQ(kStateFree, SorvClusterState(t));
  EXPECT_EQ(int64_t{wk_->wkTCTFCluster}, SorvTClusterLast());
}

// Freeing the first of two I-clusters moves the hour entry to the second, and the second becomes
// the chain head.
TEST_F(IClusterTest, RemovingTheFirstIClusterOfAnHourMovesTheEntry) {
  SorvTCD_t tcd;
  const uint32_t t = wk_->wkTCTFCluster;
  const uint32_t first = NewHour(t, &tcd, 9, true);
  const uint32_t second = static_cast<uint32_t>(SorvIClusterAlloc(first, true));
  ASSERT_TRUE(SorvICDInit(second, nullptr));
  ASSERT_TRUE(SorvIClusterRecycle(t, &tcd, 9, nullptr, first));
  SorvTIE_t tie;
  ASSERT_TRUE(SorvTIERead(t, 9, &tie));
  EXPECT_EQ(second, +tie.tieICTFCluster);
  EXPECT_EQ(int64_t{kCaeIctHead}, SorvCAEPrevGet(second));
}

TEST_F(IClusterTest, SlotsAndCountsFromTheCardAreBounded) {
  SorvTCD_t tcd;
  uint32_t i = NewHour(wk_->wkTCTFCluster, &tcd, 0, true);
  SorvSIE_t sie;
  // 744 is the first slot past secPerCluster - 1.
  EXPECT_FALSE(SorvSIERead(i, 744, &sie));  // secPerCluster - 1 slots
  EXPECT_FALSE(SorvSIEWrite(i, 744, sie));
  SorvICD_t icd;
  ASSERT_TRUE(SorvICDRead(i, &icd));
  // A count beyond the slots, as from a damaged card: allocation refuses it, and recycling walks
  // only the real slots.
  icd.icdSIECount = 0xFFFFFFF0u;
  EXPECT_EQ(-1, SorvSIEAlloc(&i, &icd));
  EXPECT_TRUE(SorvICDRecycleOnly(i, &icd, false, true));  // walks at most the real slots
}

}  // namespace
}  // namespace tavrin
