// clock_back_test.cc: SorvTimeChange removes what lies at or after a time
// and keeps what lies before it intact, leaving a card that mounts with 0
// and checks clean.
#include <gtest/gtest.h>

#include "card_builder.h"
#include "cat.h"
#include "dcluster.h"
#include "disk_format.h"
#include "icluster.h"
#include "tcluster.h"
#include "test_card.h"
#include "work.h"

namespace tavrin {
namespace {

const SorvTime_t kFeb = UtcUs(2024, 2, 3, 9);
const SorvTime_t kMar = UtcUs(2024, 3, 5, 1);
constexpr SorvTime_t kStep = 40000;

class ClockBackTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(0, card_.MountAndFormat());
    jan_ = b_.Segment(0, kJan, 6, 1000, kStep);
    feb1_ = b_.Segment(0, kFeb, 30, 20000, kStep);  // two data clusters
    feb2_ = b_.Segment(1, kFeb + 60'000'000, 5, 500, kStep);
    febLater_ = b_.Segment(0, kFeb + 7200'000'000ull, 5, 500, kStep);
    mar_ = b_.Segment(0, kMar, 5, 500, kStep);
  }
  void ExpectSoundCard() {
    ASSERT_EQ(0, card_.Mount());
    LogCapture log;
    ASSERT_EQ(0, SorvCheck());
    EXPECT_EQ(std::vector<std::string>{}, log.CheckFaults());
  }
  bool Present(const BuiltSegment& s) {
    SorvSIE_t sie;
    return SorvSIERead(s.i, s.j, &sie) && sie.sieMagic == kSieMagic && s.clusters.size() > 0 &&
           SorvClusterState(s.clusters[0]) == kStateUsed;
  }

  MemCard card_{20 * kMiB};
  CardBuilder b_;
  BuiltSegment jan_, feb1_, feb2_, febLater_, mar_;
};

TEST_F(ClockBackTest, TimeBeforeEverythingEmptiesTheCard) {
  EXPECT_EQ(0, SorvTimeChange(kJan - 1));
  EXPECT_EQ(0, SorvFSStatusGet());
  ExpectSoundCard();
  SorvTCD_t tcd;
  ASSERT_TRUE(SorvTCDRead(SorvWorkGet()->wkTCTFCluster, &tcd));
  EXPECT_NE(kTcdMagic, tcd.tcdMagic);
}

TEST_F(ClockBackTest, TimeAfterEverythingChangesNothing) {
  ASSERT_EQ(0, card_.Mount());
  const std::vector<uint8_t> before = card_.bytes();
  EXPECT_EQ(0, SorvTimeChange(kMar + 3600'000'000ull));
  EXPECT_EQ(before, card_.bytes());
}

TEST_F(ClockBackTest, TimeInsideASegmentCutsItAndRemovesWhatFollows) {
  ASSERT_EQ(0, card_.Mount());
  const uint32_t freeBefore = SorvWorkGet()->wkFClusterCount;
  const SorvTime_t t = kFeb + 20 * kStep;  // the 21st frame of feb1, in its second cluster
  ASSERT_EQ(0, SorvTimeChange(t));
  ExpectSoundCard();
  SorvSIE_t sie;
  ASSERT_TRUE(SorvSIERead(feb1_.i, feb1_.j, &sie));
  EXPECT_EQ(uint64_t{20} * 20000, sie.sieDataSize);
  EXPECT_EQ(kFeb + 19 * kStep, sie.sieTimeRange.end);
  // Earlier recordings are intact: frames and payload.
  EXPECT_TRUE(Present(jan_));
  SorvFIE_t f;
  ASSERT_TRUE(SorvFIERead(jan_.clusters[0], 5, &f));
  EXPECT_EQ(kJan + 5 * kStep, f.fieFrameHead.PTS);
  uint8_t byte = 0;
  ASSERT_TRUE(SorvDataRead(jan_.clusters[0], 5 * 1000 + 3, &byte, 1));
  EXPECT_EQ(PayloadByte(kJan + 5 * kStep, 3), byte);
  // Later segments of the hour, later hours and later months are gone,
  // and their clusters with them (March's month cluster too).
  EXPECT_FALSE(Present(feb2_));
  EXPECT_FALSE(Present(febLater_));
  EXPECT_EQ(kStateFree, SorvClusterState(mar_.t));
  EXPECT_EQ(kStateFree, SorvClusterState(mar_.clusters[0]));
  const uint32_t freed = 1 /* feb2 */ + 1 + 1 /* febLater data, index */ + 3 /* March: month, index, data */;
  EXPECT_EQ(freeBefore + freed, SorvWorkGet()->wkFClusterCount);
  // February's range keeps the hour of t.
  SorvTCD_t tcd;
  ASSERT_TRUE(SorvTCDRead(feb1_.t, &tcd));
  EXPECT_EQ(feb1_.slot, tcd.tcdTIERange[1]);
  EXPECT_EQ(static_cast<int64_t>(feb1_.t), SorvTClusterLast());
}

TEST_F(ClockBackTest, TimeAtASegmentStartRemovesIt) {
  ASSERT_EQ(0, card_.Mount());
  ASSERT_EQ(0, SorvTimeChange(feb2_.sie.sieTimeRange.start));
  ExpectSoundCard();
  EXPECT_TRUE(Present(feb1_));
  EXPECT_FALSE(Present(feb2_));
  SorvICD_t icd;
  ASSERT_TRUE(SorvICDRead(feb1_.i, &icd));
  EXPECT_EQ(feb1_.j + 1, icd.icdSIECount);
}

TEST_F(ClockBackTest, TimeAtAMonthsFirstSegmentRemovesTheMonth) {
  ASSERT_EQ(0, card_.Mount());
  ASSERT_EQ(0, SorvTimeChange(kFeb));
  ExpectSoundCard();
  EXPECT_TRUE(Present(jan_));
  EXPECT_EQ(kStateFree, SorvClusterState(feb1_.t));
  EXPECT_EQ(static_cast<int64_t>(jan_.t), SorvTClusterLast());
}

TEST_F(ClockBackTest, RefusalsAndBadTimes) {
  ASSERT_EQ(0, card_.Mount());
  EXPECT_EQ(SORV_ERR_PARAM, SorvTimeChange(uint64_t{1} << 31 << 20));  // far past 2038
  EXPECT_EQ(SORV_ERR_PARAM, SorvTimeChange(2147483648ull * 1000000));
  SorvShutdown(0);
  EXPECT_EQ(SORV_ERR_NOT_INIT, SorvTimeChange(kJan));
}

// Index slots out of start order across channels (a channel's hour cut can
// open its segment after another channel's later one): the segment in the
// later slot that still holds frames before the time stays.
TEST_F(ClockBackTest, SegmentInALaterSlotWithEarlierFramesStays) {
  const SorvTime_t hour = kMar + 3600'000'000ull;
  const BuiltSegment later = b_.Segment(0, hour + 10'000'000, 5, 500, kStep);
  const BuiltSegment earlier = b_.Segment(1, hour + 2'000'000, 50, 500, kStep);
  ASSERT_EQ(later.i, earlier.i);
  ASSERT_GT(earlier.j, later.j);
  EXPECT_EQ(0, SorvTimeChange(hour + 3'000'000));
  ExpectSoundCard();
  EXPECT_FALSE(Present(later));
  ASSERT_TRUE(Present(earlier));
  SorvSIE_t sie;
  ASSERT_TRUE(SorvSIERead(earlier.i, earlier.j, &sie));
  EXPECT_LT(sie.sieTimeRange.end, hour + 3'000'000);
  EXPECT_EQ(25u * 500, sie.sieDataSize);
}

}  // namespace
}  // namespace tavrin
