// tcluster_test.cc: month descriptors, hour entries, finding and stepping
// hours across months, and removal of hours and months.
#include "tcluster.h"

#include <gtest/gtest.h>

#include "cat.h"
#include "disk_format.h"
#include "icluster.h"
#include "test_card.h"
#include "work.h"

namespace tavrin {
namespace {

// Month starts in Unix seconds, used like kMar2016 from test_card.h.
constexpr uint64_t kApr2016 = 1459468800;
constexpr uint64_t kMay2016 = 1462060800;

// Gives the microseconds of hour slot of a month: month seconds plus slot * 3600, scaled by kUs.
// At(kMar2016, 10) is slot 10 of March.
SorvTime_t At(uint64_t month, uint32_t slot) { return (month + uint64_t{slot} * 3600) * kUs; }

// A 16 MiB card with a tree of hours: March 2016 in the TCT head (hours 10
// and 20) and May 2016 in a second T-cluster (hour 5). Every hour has one
// I-cluster with one closed segment.
class TClusterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(0, card_.MountAndFormat());
    wk_ = SorvWorkGet();
    head_ = wk_->wkTCTFCluster;
    // The formatted card's TCT head becomes March, with range [10, 10]. The two AddHour calls then
    // widen the range end to 20.
    ASSERT_TRUE(SorvTCDInit(head_, At(kMar2016, 10), 10, &mar_));
    AddHour(head_, &mar_, 10, At(kMar2016, 10));
    AddHour(head_, &mar_, 20, At(kMar2016, 20));
    // May gets a cluster of its own after the head. DescriptorOnTheCard confirms it as the chain's
    // last with SorvTClusterLast.
    may_ = static_cast<uint32_t>(SorvTClusterAlloc(head_, true));
    ASSERT_TRUE(SorvTCDInit(may_, At(kMay2016, 5), 5, &mayTcd_));
    AddHour(may_, &mayTcd_, 5, At(kMay2016, 5));
  }
  // Each hour gets a fresh I-cluster holding one closed segment (sieOverFlag 1) of 60 seconds from
  // start. It also gets a TIE carrying the month's flag. Only the range end is widened, so hours
  // must be added at or after the slot given to SorvTCDInit.
  void AddHour(uint32_t t, SorvTCD_t* tcd, uint32_t slot, SorvTime_t start) {
    const uint32_t i = static_cast<uint32_t>(SorvIClusterAlloc(0, true));
    SorvICD_t icd;
    ASSERT_TRUE(SorvICDInit(i, &icd));
    uint32_t ic = i;
    ASSERT_EQ(0, SorvSIEAlloc(&ic, &icd));
    SorvSIE_t sie{};
    sie.sieMagic = kSieMagic;
    sie.sieFlag = icd.icdFlag;
    sie.sieOverFlag = 1;
    sie.sieTimeRange = {start, start + 60 * kUs};
    ASSERT_TRUE(SorvSIEWrite(i, 0, sie));
    ASSERT_TRUE(SorvTIEWrite(t, slot, SorvTIE_t{kTieMagic, tcd->tcdFlag, i, {}}));
    tcd->tcdTIERange[1] = std::max(tcd->tcdTIERange[1], slot);
    ASSERT_TRUE(SorvTCDWrite(t, *tcd));
  }
  MemCard card_{16 * kMiB};
  SorvWork_t* wk_ = nullptr;
  uint32_t head_ = 0, may_ = 0;
  SorvTCD_t mar_{}, mayTcd_{};
};

TEST_F(TClusterTest, DescriptorOnTheCard) {
  // The TCD layout is read from raw bytes: magic at 0, flag at 4, year at 12, month at 13, range
  // at 16 and 20, and the first table link at 24. The year byte 46 is 2016 - 1970.
  const uint8_t* p = card_.bytes().data() + uint64_t{head_ + 1} * kClusterBytes - 512;
  EXPECT_EQ(kTcdMagic, GetU32(p));
  EXPECT_EQ(+mar_.tcdFlag, GetU64(p + 4));
  EXPECT_EQ(46, p[12]);
  EXPECT_EQ(3, p[13]);
  EXPECT_EQ(10u, GetU32(p + 16));
  EXPECT_EQ(20u, GetU32(p + 20));
  EXPECT_EQ(kCaeTctHead, GetU32(p + 24));  // the CAT entry when initialised
  SorvTIE_t tie;
  // Slot kTieSlots is one past the last slot, so both reading and writing it are refused.
  EXPECT_FALSE(SorvTIERead(head_, kTieSlots, &tie));
  EXPECT_FALSE(SorvTIEWrite(head_, kTieSlots, tie));
  EXPECT_EQ(int64_t{may_}, SorvTClusterLast());
}

TEST_F(TClusterTest, SmallestClusterUsesEverySector) {
  // 745 sectors: hour slots 0 to 743, the TCD in sector 744.
  ASSERT_TRUE(SorvTIEWrite(may_, 743, SorvTIE_t{kTieMagic, mayTcd_.tcdFlag, 7, {}}));
  const uint8_t* c = card_.bytes().data() + uint64_t{may_} * kClusterBytes;
  EXPECT_EQ(kTieMagic, GetU32(c + 743 * 512));
  EXPECT_EQ(kTcdMagic, GetU32(c + 744 * 512));
  SorvTIE_t tie;
  ASSERT_TRUE(SorvTIERead(may_, 743, &tie));  // through a window that ends at the cluster
  EXPECT_EQ(7u, +tie.tieICTFCluster);
  SorvTCD_t tcd;
  ASSERT_TRUE(SorvTCDRead(may_, &tcd));
  EXPECT_EQ(+mayTcd_.tcdFlag, +tcd.tcdFlag);
}

TEST_F(TClusterTest, FindHoursInBothDirections) {
  struct Case { SorvTime_t time; int dir; int64_t t; int64_t slot; };
  const int64_t H = head_, M = may_;
  // Slot 15 and April hold no hours, so those rows exercise the step from an empty slot and the
  // hop over a missing month. Rows with t = -1 expect no hour at all.
  const Case cases[] = {
      {At(kMar2016, 0) - kUs, 0, -1, -1},  // before the first month
      {At(kMar2016, 0) - kUs, 1, H, 10},
      {At(kMar2016, 15), 0, H, 10},
      {At(kMar2016, 15), 1, H, 20},
      {At(kMar2016, 10) + 5, 0, H, 10},
      {At(kMar2016, 5), 1, H, 10},         // before the month's first hour
      {At(kMar2016, 5), 0, -1, -1},
      {At(kApr2016, 100), 0, H, 20},       // a month without records
      {At(kApr2016, 100), 1, M, 5},
      {At(kMay2016, 2), 0, H, 20},         // before May's first hour: March's last
      {At(kMay2016, 300), 1, -1, -1},      // after the last
      {At(kMay2016, 300), 0, M, 5},
  };
  for (const Case& c : cases) {
    SorvHourPos pos;
    const bool found = SorvTIEFind(c.time, c.dir, &pos);
    EXPECT_EQ(c.t >= 0, found) << c.time << " dir " << c.dir;
    if (found) {
      EXPECT_EQ(c.t, pos.tCluster) << c.time;
      EXPECT_EQ(c.slot, pos.slot) << c.time;
    }
  }
}

TEST_F(TClusterTest, StepAcrossMonthsAndSkipEmptyHours) {
  SorvHourPos pos;
  // The walk goes March 10, then 20, then May 5, and then fails past the last hour. Stepping back
  // from May 5 crosses into March at its range end, 20.
  ASSERT_TRUE(SorvTIEFind(At(kMar2016, 10), 1, &pos));
  ASSERT_TRUE(SorvTIEStep(&pos, 1));
  EXPECT_EQ(20, pos.slot);
  ASSERT_TRUE(SorvTIEStep(&pos, 1));
  EXPECT_EQ(int64_t{may_}, pos.tCluster);
  EXPECT_EQ(5, pos.slot);
  EXPECT_FALSE(SorvTIEStep(&pos, 1));
  pos.tCluster = may_;
  pos.slot = 5;
  ASSERT_TRUE(SorvTIEStep(&pos, 0));
  EXPECT_EQ(int64_t{head_}, pos.tCluster);
  EXPECT_EQ(20, pos.slot);
}

TEST_F(TClusterTest, RangesFromTheCardAreBounded) {
  SorvTCD_t bad = mar_;
  // A range end past the slots, and later a reversed range, must make searches and
  // SorvTClusterFirstTime fail rather than loop over bad slots.
  bad.tcdTIERange[1] = 5000;  // beyond the 744 slots
  ASSERT_TRUE(SorvTCDWrite(head_, bad));
  SorvHourPos pos;
  EXPECT_FALSE(SorvTIEFind(At(kMar2016, 15), 0, &pos));
  bad.tcdTIERange[0] = 30;
  bad.tcdTIERange[1] = 20;  // reversed
  ASSERT_TRUE(SorvTCDWrite(head_, bad));
  EXPECT_FALSE(SorvTIEFind(At(kMar2016, 15), 1, &pos));
  SorvTime_t first;
  EXPECT_EQ(SORV_ERR_FAIL, SorvTClusterFirstTime(head_, &first));
  EXPECT_TRUE(SorvTCDRecycleOnly(head_, &bad, false, true));  // clears it without walking the range
}

TEST_F(TClusterTest, FirstSegmentTimeOfAMonth) {
  SorvTime_t first = 0;
  EXPECT_EQ(0, SorvTClusterFirstTime(head_, &first));
  EXPECT_EQ(At(kMar2016, 10), first);
  EXPECT_EQ(0, SorvTClusterFirstTime(may_, &first));
  EXPECT_EQ(At(kMay2016, 5), first);
}

TEST_F(TClusterTest, RemovingTheLastHourMovesTheRangeEnd) {
  SorvTIE_t tie;
  ASSERT_TRUE(SorvTIERead(head_, 20, &tie));
  const uint32_t freeBefore = wk_->wkFClusterCount;
  // Freeing hour 20 returns its one I-cluster. Shrinking with direction 0 then pulls the range end
  // back to 10.
  ASSERT_TRUE(SorvTIERecycleOnly(head_, 20, &tie, false, true));
  EXPECT_EQ(freeBefore + 1, wk_->wkFClusterCount);
  ASSERT_TRUE(SorvTCDUpdateTIERange(head_, &mar_, 20, 0));
  SorvTCD_t back;
  ASSERT_TRUE(SorvTCDRead(head_, &back));
  EXPECT_EQ(10u, +back.tcdTIERange[0]);
  EXPECT_EQ(10u, +back.tcdTIERange[1]);
}

TEST_F(TClusterTest, RemovingTheHeadMonthRewritesTheHeader) {
  const uint32_t freeBefore = wk_->wkFClusterCount;
  ASSERT_TRUE(SorvTClusterRecycle(head_, nullptr, true));
  EXPECT_EQ(may_, wk_->wkTCTFCluster);
  SorvFSys_t h;
  Decode(card_.bytes().data(), &h);
  EXPECT_EQ(may_, +h.fsTCTFCluster);
  SorvCAE_t e;
  // Table entries are 8 bytes each, starting at cluster 1 on this card. May's entry must now hold
  // the head marker.
  Decode(card_.bytes().data() + kClusterBytes + 8 * may_, &e);
  EXPECT_EQ(kCaeTctHead, +e.caePrev);
  EXPECT_EQ(freeBefore + 3, wk_->wkFClusterCount);  // two I-clusters and the T-cluster
  // The card still mounts, with the new head.
  EXPECT_EQ(0, card_.Mount());
  EXPECT_EQ(may_, SorvWorkGet()->wkTCTFCluster);
}

TEST_F(TClusterTest, RemovingTheLastMonthKeepsTheChainEnd) {
  // May is not the head, so only its table entry is recycled. March's next link becomes the tail
  // marker.
  ASSERT_TRUE(SorvTClusterRecycle(may_, nullptr, true));
  EXPECT_EQ(int64_t{head_}, SorvTClusterLast());
  EXPECT_EQ(int64_t{kCaeTctTail}, SorvCAENextGet(head_));
}

}  // namespace
}  // namespace tavrin
