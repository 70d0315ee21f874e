// recovery_test.cc: SorvRetrieval on cards left as a cut leaves them: open
// segments (rebuilt from stamped frame entries, spread over clusters, in an
// earlier hour, behind many pictures), half-created months, hours and index
// clusters, and an interrupted month-chain head hand-over. Each repaired
// card mounts with 0 and checks clean.
#include <gtest/gtest.h>

#include "card_builder.h"
#include "cat.h"
#include "dcluster.h"
#include "desc_links.h"
#include "disk_format.h"
#include "icluster.h"
#include "tcluster.h"
#include "test_card.h"
#include "work.h"

namespace tavrin {
namespace {

const SorvTime_t kFeb = UtcUs(2024, 2, 3, 9);

class RecoveryTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(0, card_.MountAndFormat()); }

  // Remount must give -24; recovery 0; the next mount 0 and a clean check.
  void RecoverAndExpectSound() {
    ASSERT_EQ(SORV_ERR_IMPROPER_SHUTDOWN, card_.Mount());
    ASSERT_EQ(0, SorvRetrieval(0));
    ASSERT_EQ(0, card_.Mount());
    ExpectCleanCheck();
  }
  void ExpectCleanCheck() {
    LogCapture log;
    ASSERT_EQ(0, SorvCheck());
    EXPECT_TRUE(log.Has("check: finish"));
    EXPECT_EQ(std::vector<std::string>{}, log.CheckFaults());
  }
  uint32_t FreeNow() { return SorvWorkGet()->wkFClusterCount; }
  SorvSIE_t Sie(const BuiltSegment& s) {
    SorvSIE_t sie;
    EXPECT_TRUE(SorvSIERead(s.i, s.j, &sie));
    return sie;
  }

  MemCard card_{20 * kMiB};
  CardBuilder b_;
};

TEST_F(RecoveryTest, NothingRecordedChangesNothing) {
  const std::vector<uint8_t> before = card_.bytes();
  EXPECT_EQ(0, SorvRetrieval(0));
  EXPECT_EQ(SORV_ERR_FAIL, SorvRetrieval(1));
  EXPECT_EQ(before, card_.bytes());
  EXPECT_EQ(99, SorvRetrievalProgressGet());  // finished: stays at 99
  EXPECT_EQ(0, SorvRetrievalStop());
  EXPECT_EQ(-1, SorvRetrievalProgressGet());
}

TEST_F(RecoveryTest, RefusedWhenNotMounted) {
  SorvShutdown(0);
  EXPECT_EQ(SORV_ERR_NOT_INIT, SorvRetrieval(0));
  EXPECT_EQ(SORV_ERR_NOT_INIT, SorvRetrievalStop());
  EXPECT_EQ(SORV_ERR_NOT_INIT, SorvRetrievalProgressGet());
}

TEST_F(RecoveryTest, OpenClusterKeepsOnlyItsStampedFrames) {
  b_.Segment(0, kJan, 5, 1000);
  BuiltSegment seg = b_.Open(0, kJan + 60'000'000);
  for (int k = 0; k < 10; ++k) b_.Frame(&seg, kJan + 60'000'000 + k * 40000, 700 + k);
  // Entries an earlier use of the cluster left behind (another stamp), then
  // one with the right stamp that does not follow on.
  const uint32_t d = seg.clusters.back();
  for (uint32_t k = 10; k < 13; ++k) {
    SorvFIE_t f{};
    f.fieFrameHead = {kJan + 90'000'000, 100, 1, 1, {}};
    f.fieOffset = 50000 + k;
    f.fieChanID = 0;
    f.fieReserved[0] = static_cast<uint8_t>(seg.dcd.dcdReserved + 1);
    ASSERT_TRUE(SorvFIEWrite(d, k, f));
  }
  ASSERT_TRUE(catCacheFlush());
  {
    LogCapture log;
    ASSERT_EQ(SORV_ERR_IMPROPER_SHUTDOWN, card_.Mount());
    EXPECT_TRUE(log.Has("overFlag=0"));
  }
  // The check audits the card as it is, writing nothing.
  {
    const std::vector<uint8_t> before = card_.bytes();
    LogCapture log;
    EXPECT_EQ(0, SorvCheck());
    EXPECT_TRUE(log.Has("sie.overFlag is 0"));
    EXPECT_TRUE(log.Has("dcd.overFlag is 0"));
    EXPECT_EQ(before, card_.bytes());
  }
  ASSERT_EQ(0, SorvRetrieval(0));
  ASSERT_EQ(0, card_.Mount());
  const SorvSIE_t sie = Sie(seg);
  EXPECT_EQ(1, sie.sieOverFlag);
  EXPECT_EQ(uint64_t{7045}, sie.sieDataSize);  // 700 + ... + 709
  EXPECT_EQ(seg.frames[9].PTS, sie.sieTimeRange.end);
  SorvDCD_t dcd;
  ASSERT_TRUE(SorvDCDRead(d, &dcd));
  EXPECT_EQ(10u, dcd.dcdFrameCount);
  EXPECT_EQ(1, dcd.dcdOverFlag);
  ExpectCleanCheck();
}

TEST_F(RecoveryTest, ClusterTheTableLinkedButTheWriterNeverStartedIsFreed) {
  BuiltSegment seg = b_.Open(1, kJan);
  for (int k = 0; k < 20; ++k) b_.Frame(&seg, kJan + k * 40000, 30000);  // spans two clusters
  ASSERT_EQ(2u, seg.clusters.size());
  ASSERT_TRUE(catCacheFlush());
  const uint32_t freeBefore = FreeNow();
  // The next cluster is in the table; its descriptor never reached the card.
  const int64_t extra = SorvDClusterAlloc(seg.clusters.back(), true);
  ASSERT_GT(extra, 0);
  RecoverAndExpectSound();
  EXPECT_EQ(freeBefore, FreeNow());
  EXPECT_EQ(kStateFree, SorvClusterState(static_cast<uint32_t>(extra)));
  const SorvSIE_t sie = Sie(seg);
  EXPECT_EQ(uint64_t{20} * 30000, sie.sieDataSize);
  EXPECT_EQ(seg.frames.back().PTS, sie.sieTimeRange.end);
}

TEST_F(RecoveryTest, LinksAreFollowedOnlyToDescriptorsThatPointBack) {
  BuiltSegment seg = b_.Open(0, kJan);
  for (int k = 0; k < 20; ++k) b_.Frame(&seg, kJan + k * 40000, 30000);
  ASSERT_EQ(2u, seg.clusters.size());
  // The first descriptor's link now leads to a cluster of another segment,
  // and the second cluster's descriptor links back to the first: a loop.
  BuiltSegment other = b_.Segment(0, kJan + 10'000'000, 3, 500);
  SorvDCD_t second = seg.dcd;
  second.dcdCAE[1] = seg.clusters[0];
  ASSERT_TRUE(SorvDCDWrite(seg.clusters[1], second));
  SorvDCD_t first;
  ASSERT_TRUE(SorvDCDRead(seg.clusters[0], &first));
  first.dcdCAE[1] = other.clusters[0];
  ASSERT_TRUE(SorvDCDWrite(seg.clusters[0], first));
  ASSERT_TRUE(catCacheFlush());
  SorvSIE_t s = Sie(seg);
  ASSERT_EQ(0, s.sieOverFlag);
  ASSERT_EQ(SORV_ERR_IMPROPER_SHUTDOWN, card_.Mount());
  ASSERT_EQ(0, SorvRetrieval(0));
  ASSERT_EQ(0, card_.Mount());
  s = Sie(seg);
  EXPECT_EQ(1, s.sieOverFlag);
  // Only the first cluster stayed (its frames were closed in it).
  EXPECT_EQ(uint64_t{first.dcdDataSize}, s.sieDataSize);
  ASSERT_TRUE(SorvDCDRead(seg.clusters[0], &first));
  EXPECT_EQ(kCaeDctTail, first.dcdCAE[1]);
  EXPECT_EQ(int64_t{kCaeDctTail}, SorvCAENextGet(seg.clusters[0]));
  EXPECT_EQ(kStateFree, SorvClusterState(seg.clusters[1]));
  ExpectCleanCheck();
}

TEST_F(RecoveryTest, SegmentWhoseFirstClusterIsNotItsOwnIsDropped) {
  b_.Segment(0, kJan, 4, 800);
  BuiltSegment seg = b_.Open(0, kJan + 5'000'000);
  ASSERT_TRUE(SorvDCDWrite(seg.clusters[0], SorvDCD_t{}));  // descriptor never written
  ASSERT_TRUE(catCacheFlush());
  const uint32_t freeBefore = FreeNow();
  RecoverAndExpectSound();
  EXPECT_EQ(freeBefore + 1, FreeNow());
  EXPECT_NE(kSieMagic, Sie(seg).sieMagic);
}

TEST_F(RecoveryTest, OpenSegmentWithNoFrameOnTheCardIsDropped) {
  b_.Segment(0, kJan, 4, 800);
  BuiltSegment seg = b_.Open(0, kJan + 5'000'000);  // no frame entry reached the card
  ASSERT_TRUE(catCacheFlush());
  RecoverAndExpectSound();
  EXPECT_NE(kSieMagic, Sie(seg).sieMagic);
}

TEST_F(RecoveryTest, OpenSegmentInAnEarlierHourIsFound) {
  BuiltSegment open = b_.Open(1, kJan);
  for (int k = 0; k < 5; ++k) b_.Frame(&open, kJan + k * 1000, 400);
  // Channel 0 has moved on to the next hour and closed its segments there.
  b_.Segment(0, kJan + 3600'000'000ull, 3, 300);
  b_.Segment(0, kJan + 3700'000'000ull, 3, 300);
  ASSERT_TRUE(catCacheFlush());
  RecoverAndExpectSound();
  EXPECT_EQ(1, Sie(open).sieOverFlag);
  EXPECT_EQ(uint64_t{2000}, Sie(open).sieDataSize);
}

TEST_F(RecoveryTest, OpenVideoBehindManyPicturesIsFound) {
  BuiltSegment video = b_.Open(0, kJan);
  for (int k = 0; k < 3; ++k) b_.Frame(&video, kJan + k * 1000, 400);
  for (int p = 0; p < 33; ++p) {  // more than the 32 slots mount used to look at
    BuiltSegment pic = b_.Open(0, kJan + 10'000 + p * 1000, 1, 0x400);
    b_.Frame(&pic, kJan + 10'000 + p * 1000, 200, 8);
    b_.Close(&pic);
  }
  ASSERT_TRUE(catCacheFlush());
  RecoverAndExpectSound();
  EXPECT_EQ(1, Sie(video).sieOverFlag);
}

TEST_F(RecoveryTest, HalfCreatedMonthIsTrimmed) {
  b_.Segment(0, kJan, 4, 800);
  const uint32_t freeBefore = FreeNow();
  // A new month's cluster is in the chain; its descriptor never came.
  const int64_t t = SorvTClusterAlloc(static_cast<uint32_t>(SorvTClusterLast()), true);
  ASSERT_GT(t, 0);
  RecoverAndExpectSound();
  EXPECT_EQ(freeBefore, FreeNow());
  EXPECT_EQ(kStateFree, SorvClusterState(static_cast<uint32_t>(t)));
}

TEST_F(RecoveryTest, HalfCreatedHourIsTrimmed) {
  struct Case {
    const char* name;
    bool writeTie;
  };
  for (const Case& c : {Case{"range moved, no entry", false}, Case{"entry, index never made", true}}) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(0, card_.MountAndFormat());
    b_.Segment(0, kJan, 4, 800);
    const uint32_t freeBefore = FreeNow();
    const uint32_t t = static_cast<uint32_t>(SorvTClusterLast());
    SorvTCD_t tcd;
    ASSERT_TRUE(SorvTCDRead(t, &tcd));
    const uint32_t slot = tcd.tcdTIERange[1] + 1;
    if (c.writeTie) {
      const int64_t i = SorvIClusterAlloc(0, true);
      ASSERT_GT(i, 0);
      ASSERT_TRUE(SorvTIEWrite(t, slot, SorvTIE_t{kTieMagic, tcd.tcdFlag, static_cast<uint32_t>(i), {}}));
    }
    tcd.tcdTIERange[1] = slot;
    ASSERT_TRUE(SorvTCDWrite(t, tcd));
    RecoverAndExpectSound();
    EXPECT_EQ(freeBefore, FreeNow());
    ASSERT_TRUE(SorvTCDRead(t, &tcd));
    EXPECT_EQ(slot - 1, tcd.tcdTIERange[1]);
  }
}

TEST_F(RecoveryTest, NewIndexClusterWithoutSegmentsIsTrimmed) {
  b_.Segment(0, kJan, 2, 800);
  SorvTCD_t tcd;
  const uint32_t t = static_cast<uint32_t>(SorvTClusterLast());
  ASSERT_TRUE(SorvTCDRead(t, &tcd));
  SorvTIE_t tie;
  ASSERT_TRUE(SorvTIERead(t, tcd.tcdTIERange[1], &tie));
  const uint32_t freeBefore = FreeNow();
  const int64_t i = SorvIClusterAlloc(tie.tieICTFCluster, true);
  ASSERT_GT(i, 0);
  ASSERT_TRUE(SorvICDInit(static_cast<uint32_t>(i), nullptr));  // count 0
  ASSERT_TRUE(SorvICDLinkSync(tie.tieICTFCluster));
  RecoverAndExpectSound();
  EXPECT_EQ(freeBefore, FreeNow());
}

TEST_F(RecoveryTest, InterruptedHeadHandOverIsFinished) {
  enum Cut { kHeaderBehind, kTableBehind, kOldHeadNotFreed, kNoMarkerLeft, kOldHeadTorn };
  const char* names[] = {"table handed over, header not", "head cleared, table not handed over",
                         "successor marked, old head not freed yet",
                         "old head freed, successor never marked (an older writer, two table sectors)",
                         "successor marked, old head's entry torn half freed"};
  for (int cut = kHeaderBehind; cut <= kOldHeadTorn; ++cut) {
    SCOPED_TRACE(names[cut]);
    ASSERT_EQ(0, card_.MountAndFormat());
    b_.Segment(0, kJan, 3, 800);
    BuiltSegment feb = b_.Segment(0, kFeb, 3, 800);
    const uint32_t head = SorvWorkGet()->wkTCTFCluster;
    SorvTCD_t tcd;
    ASSERT_TRUE(SorvTCDRead(head, &tcd));
    // Recycling the head month: its hours go and its descriptor is cleared...
    ASSERT_TRUE(SorvTCDRecycleOnly(head, &tcd, false, true));
    // ...then the table moves the head marker on; the header would follow.
    SorvCAE_t next{};
    ASSERT_TRUE(SorvCAERead(feb.t, &next));
    switch (cut) {
      case kHeaderBehind:
        ASSERT_TRUE(SorvCAERecycle(head, true));
        break;
      case kOldHeadNotFreed:
        ASSERT_TRUE(SorvCAEWrite(feb.t, SorvCAE_t{kCaeTctHead, next.caeNext}));
        break;
      case kNoMarkerLeft:
        ASSERT_TRUE(SorvCAESet(head, SorvCAE_t{0, 0}));
        ASSERT_TRUE(catCacheFlush());
        break;
      case kOldHeadTorn:
        ASSERT_TRUE(SorvCAEWrite(feb.t, SorvCAE_t{kCaeTctHead, next.caeNext}));
        ASSERT_TRUE(SorvCAEWrite(head, SorvCAE_t{0, feb.t}));
        break;
      default:
        break;
    }
    RecoverAndExpectSound();
    EXPECT_EQ(feb.t, SorvWorkGet()->wkTCTFCluster);
    EXPECT_EQ(kStateFree, SorvClusterState(head));
    // February's recording is all there.
    const SorvSIE_t sie = Sie(feb);
    EXPECT_EQ(kSieMagic, sie.sieMagic);
    EXPECT_EQ(kStateUsed, SorvClusterState(sie.sieDCTFCluster));
  }
}

// A card whose month chain cannot be entered does not mount with -24, and
// recovery refuses it untouched (it would otherwise free every cluster).
TEST_F(RecoveryTest, CardWithoutAMonthHeadIsRefusedUntouched) {
  b_.Segment(0, kJan, 3, 800);
  b_.Segment(0, kFeb, 3, 800);
  const uint32_t head = SorvWorkGet()->wkTCTFCluster;
  SorvCAE_t e{};
  ASSERT_TRUE(SorvCAERead(head, &e));
  ASSERT_TRUE(SorvCAEWrite(head, SorvCAE_t{12345, e.caeNext}));
  SorvShutdown(0);
  const std::vector<uint8_t> before = card_.bytes();
  ASSERT_EQ(SORV_ERR_INVALID, card_.Mount());
  EXPECT_NE(0, SorvRetrieval(0));
  EXPECT_EQ(before, card_.bytes());
}

TEST_F(RecoveryTest, EntriesOlderThanTheClusterAreAnEarlierUse) {
  b_.Segment(0, kJan, 3, 800);
  BuiltSegment seg = b_.Open(0, kJan + 90'000'000);
  // The cluster's earlier use left entries that carry the same stamp and
  // follow each other, but are older than the descriptor.
  const uint32_t d = seg.clusters[0];
  for (uint32_t k = 0; k < 3; ++k) {
    SorvFIE_t f{};
    f.fieFrameHead = {kJan + 1000 * k, 100, 1, 1, {}};
    f.fieOffset = 100 * k;
    f.fieReserved[0] = seg.dcd.dcdReserved;
    ASSERT_TRUE(SorvFIEWrite(d, k, f));
  }
  ASSERT_TRUE(catCacheFlush());
  RecoverAndExpectSound();
  EXPECT_NE(kSieMagic, Sie(seg).sieMagic);  // nothing of its own: dropped
}

// A quick format or a clock set back, then a cut in the same second: the
// earlier use left entries with the same stamp that follow the new ones in
// place and time, but in a later hour. A segment never crosses its hour.
TEST_F(RecoveryTest, EntriesBeyondTheSegmentsHourAreAnEarlierUse) {
  BuiltSegment seg = b_.Open(0, kJan);
  b_.Frame(&seg, kJan, 100);
  b_.Frame(&seg, kJan + 40000, 100);
  const uint32_t d = seg.clusters[0];
  for (uint32_t k = 2; k < 6; ++k) {
    SorvFIE_t f{};
    f.fieFrameHead = {kJan + 3600'000'000ull + 40000 * k, 100, 1, 1, {}};
    f.fieOffset = 100 * k;
    f.fieChanID = 0;
    f.fieReserved[0] = seg.dcd.dcdReserved;
    ASSERT_TRUE(SorvFIEWrite(d, k, f));
  }
  ASSERT_TRUE(catCacheFlush());
  RecoverAndExpectSound();
  const SorvSIE_t sie = Sie(seg);
  ASSERT_EQ(kSieMagic, sie.sieMagic);
  EXPECT_EQ(kJan + 40000, sie.sieTimeRange.end);
  EXPECT_EQ(200u, sie.sieDataSize);
}

// A segment record torn inside its sector: its start lies far ahead, which
// would refuse every new frame as too early. Mount asks for recovery, which
// takes the start its first data cluster agrees on.
TEST_F(RecoveryTest, TornNewestSegmentStartIsRepaired) {
  BuiltSegment seg = b_.Segment(0, kJan, 3, 800);
  SorvSIE_t sie = Sie(seg);
  sie.sieTimeRange.start = UtcUs(2037, 1, 1, 0);
  ASSERT_TRUE(SorvSIEWrite(seg.i, seg.j, sie));
  RecoverAndExpectSound();
  EXPECT_EQ(kJan, Sie(seg).sieTimeRange.start);
  uint32_t h;
  ASSERT_EQ(0, SorvWriteStart(&h, 1, 16, 0, nullptr, 0));
  std::vector<uint8_t> data(1000, 1);
  SorvFrameHead_t head{kJan + 3600'000'000ull, 1000, 1, 1, {}};
  EXPECT_EQ(0, SorvWrite(h, &head, data.data(), nullptr, 0, 0));
  EXPECT_EQ(0, SorvWriteStop(h));
}

TEST_F(RecoveryTest, FirstMonthStartsAtAnHourRecyclingTookAway) {
  const BuiltSegment first = b_.Segment(0, kJan, 3, 800);
  const BuiltSegment second = b_.Segment(0, kJan + 3600'000'000ull, 3, 800);
  // Recycling cleared the first hour; the range was not moved on yet.
  SorvTIE_t tie;
  ASSERT_TRUE(SorvTIERead(first.t, first.slot, &tie));
  ASSERT_TRUE(SorvTIEWrite(first.t, first.slot, SorvTIE_t{}));
  ASSERT_TRUE(SorvCATRecycle(tie.tieICTFCluster));
  ASSERT_TRUE(SorvCATRecycle(first.clusters[0]));
  RecoverAndExpectSound();
  SorvTCD_t tcd;
  ASSERT_TRUE(SorvTCDRead(first.t, &tcd));
  EXPECT_EQ(second.slot, tcd.tcdTIERange[0]);
}

TEST_F(RecoveryTest, ClustersNoRecordReachesAreReclaimed) {
  const BuiltSegment seg = b_.Segment(0, kJan, 3, 800);
  const uint32_t freeBefore = FreeNow();
  // A segment was cleared and the cut came before its clusters were freed.
  ASSERT_TRUE(SorvSIEWrite(seg.i, seg.j, SorvSIE_t{}));
  RecoverAndExpectSound();
  EXPECT_EQ(freeBefore + 1, FreeNow());
}

}  // namespace
}  // namespace tavrin
