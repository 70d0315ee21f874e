// dcluster_test.cc: D-cluster records and bounds, freeing DCT chains, and
// frame placement through the FIE cache and the data cache.
#include "dcluster.h"

#include <gtest/gtest.h>

#include "cat.h"
#include "disk_format.h"
#include "test_card.h"
#include "work.h"

namespace tavrin {
namespace {

// Every test starts from a freshly formatted 16 MiB memory card with one data cluster already
// opened for channel 3 at time 1000. On that cluster the entry position starts at kClusterBytes -
// 512 and the data position at 0.
class DClusterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(0, card_.MountAndFormat());
    wk_ = SorvWorkGet();
    d_ = static_cast<uint32_t>(SorvDClusterAlloc(0, true));
    // The channel, magics and data attribute are set on wc_ before SorvWCDClusterInit, and the
    // entries checked below carry channel 3 back.
    wc_.wcChanID = 3;
    wc_.wcDCD.dcdMagic = kDcdMagic;
    wc_.wcDCD.dcdChanID = 3;
    wc_.wcDCD.dcdDataAttr = 1;
    wc_.wcSIE.sieMagic = kSieMagic;
    ASSERT_TRUE(SorvWCDClusterInit(&wc_, d_, 1000));
  }
  // The cluster number is widened to 64 bits before the multiply, so a large d times kClusterBytes
  // cannot wrap in 32 bits.
  const uint8_t* Cluster(uint32_t d) { return card_.bytes().data() + uint64_t{d} * kClusterBytes; }
  // Places one frame the way the writer does.
  bool Place(uint64_t pts, std::vector<uint8_t>* data, const uint8_t* prefix = nullptr, uint32_t prefixLen = 0,
             int param = 0) {
    // Len is the payload alone, and prefixLen travels separately to each step. The entry,
    // descriptor update and payload run in that order, and && stops at the first step that fails.
    SorvFrameHead_t h{};
    h.PTS = pts;
    h.Len = static_cast<uint32_t>(data->size());
    h.Attr = 1;
    h.Type = 2;
    return SorvWCFIEWrite(&wc_, h, prefixLen) && SorvWCDCDUpdate(&wc_, h, prefixLen) &&
           SorvWCDataWrite(&wc_, h, data->data(), prefix, prefixLen, param);
  }
  MemCard card_{16 * kMiB};
  SorvWork_t* wk_ = nullptr;
  uint32_t d_ = 0;
  SorvWorkCluster_t wc_;
};

// The pending entries of d_ are flushed before the next cluster opens at time 5000. That cluster's
// range starts and ends at 5000, holds no frames, links back to d_ through dcdCAE[0] and carries
// the tail marker in dcdCAE[1]. The writer's entry position is reset to just below the descriptor
// sector.
TEST_F(DClusterTest, NewClusterDescriptorOnTheCard) {
  const uint32_t next = static_cast<uint32_t>(SorvDClusterAlloc(d_, true));
  ASSERT_TRUE(SorvWCFIECacheFlush(&wc_, true));
  ASSERT_TRUE(SorvWCDClusterInit(&wc_, next, 5000));
  SorvDCD_t dcd;
  ASSERT_TRUE(SorvDCDRead(next, &dcd));
  EXPECT_EQ(kDcdMagic, +dcd.dcdMagic);
  EXPECT_EQ(5000u, +dcd.dcdTimeRange.start);
  EXPECT_EQ(5000u, +dcd.dcdTimeRange.end);
  EXPECT_EQ(0u, +dcd.dcdFrameCount);
  EXPECT_EQ(d_, +dcd.dcdCAE[0]);
  EXPECT_EQ(kCaeDctTail, +dcd.dcdCAE[1]);
  ASSERT_TRUE(SorvDCDRead(d_, &dcd));
  EXPECT_EQ(1, +dcd.dcdOverFlag);  // the old one was closed
  EXPECT_EQ(kClusterBytes - 512, wc_.wcDClusterFIEPos);
}

// With a cache of 16 entries, frames 1 to 16 only fill the cache. The seventeenth writes 16 × 32 =
// 512 bytes of entries and stays cached as the only one. Each frame is 100 bytes with no data
// cache, so entry k sits at offset 100 × k and the totals are 17 frames and 1700 bytes.
TEST_F(DClusterTest, SeventeenthFrameFlushesSixteenEntries) {
  wc_.wcICacheFNum = 16;
  std::vector<uint8_t> data(100, 0xAB);
  for (int k = 0; k < 16; ++k) ASSERT_TRUE(Place(1000 + k, &data));
  EXPECT_EQ(kClusterBytes - 512, wc_.wcDClusterFIEPos);  // nothing written yet
  ASSERT_TRUE(Place(2000, &data));
  EXPECT_EQ(kClusterBytes - 512 - 16 * 32, wc_.wcDClusterFIEPos);
  EXPECT_EQ(1u, wc_.wcFIECacheNum);
  for (uint32_t k = 0; k < 16; ++k) {
    SorvFIE_t fie;
    ASSERT_TRUE(SorvFIERead(d_, k, &fie));
    EXPECT_EQ(1000u + k, +fie.fieFrameHead.PTS);
    EXPECT_EQ(100u * k, +fie.fieOffset);
    EXPECT_EQ(3, +fie.fieChanID);
    EXPECT_EQ(+wc_.wcDCD.dcdReserved, +fie.fieReserved[0]);
  }
  EXPECT_EQ(17u, +wc_.wcDCD.dcdFrameCount);
  EXPECT_EQ(1700u, +wc_.wcSIE.sieDataSize);
}

// Each release callback appends its (packetParam, writerParam) pair, in call order.
std::vector<std::pair<int, int>> g_released;
int Released(uint8_t*, int packetParam, int writerParam) {
  g_released.emplace_back(packetParam, writerParam);
  return 0;
}

// With a data cache of 4, four payloads are held and nothing is written or released. The fifth
// flushes the four held ones in order, releasing params 10 to 13 with writer param 99. Their sizes
// 200 to 203 put them back to back, ending at 806.
TEST_F(DClusterTest, DataCacheWritesHeldPayloadsInOrder) {
  wc_.wcDCacheFNum = 4;
  wc_.wcPacketHandle = SorvPacketCreate(4);
  wc_.wcReleaseCB = Released;
  wc_.wcReleaseCBParam = 99;
  g_released.clear();
  std::vector<std::vector<uint8_t>> frames;
  for (int k = 0; k < 5; ++k) frames.emplace_back(200 + k, static_cast<uint8_t>(k + 1));
  for (int k = 0; k < 4; ++k) ASSERT_TRUE(Place(1000 + k, &frames[k], nullptr, 0, 10 + k));
  EXPECT_TRUE(g_released.empty());
  EXPECT_EQ(0u, wc_.wcDClusterDataPos);
  ASSERT_TRUE(Place(1004, &frames[4], nullptr, 0, 14));
  const std::vector<std::pair<int, int>> want = {{10, 99}, {11, 99}, {12, 99}, {13, 99}};
  EXPECT_EQ(want, g_released);
  uint32_t off = 0;
  for (int k = 0; k < 4; ++k) {
    EXPECT_EQ(0, memcmp(Cluster(d_) + off, frames[k].data(), frames[k].size())) << k;
    off += static_cast<uint32_t>(frames[k].size());
  }
  EXPECT_EQ(off, wc_.wcDClusterDataPos);
  // The fifth frame's 204 bytes are counted in the ahead position while still held. Flushing
  // writes and releases that frame, bringing the total to 5.
  EXPECT_EQ(off + 204, wc_.wcDClusterADataPos);
  ASSERT_TRUE(SorvWCDataCacheFlush(&wc_));
  EXPECT_EQ(5u, g_released.size());
  SorvPacketDestroy(std::move(wc_.wcPacketHandle));
}

// A 4-byte prefix raises the entry length to 1004 and lands at offset 0. The payload follows,
// filling bytes 4 to 1003.
TEST_F(DClusterTest, PrefixLiesBeforeTheData) {
  std::vector<uint8_t> data(1000, 0x5C);
  const uint8_t prefix[4] = {0, 0, 0, 1};
  ASSERT_TRUE(Place(1000, &data, prefix, 4));
  ASSERT_TRUE(SorvWCFIECacheFlush(&wc_, false));
  SorvFIE_t fie;
  ASSERT_TRUE(SorvFIERead(d_, 0, &fie));
  EXPECT_EQ(1004u, +fie.fieFrameHead.Len);
  EXPECT_EQ(0u, +fie.fieOffset);
  EXPECT_EQ(0, memcmp(Cluster(d_), prefix, 4));
  EXPECT_EQ(0x5C, Cluster(d_)[4]);
  EXPECT_EQ(0x5C, Cluster(d_)[1003]);
  EXPECT_EQ(1004u, +wc_.wcDCD.dcdDataSize);
}

TEST_F(DClusterTest, FitRuleAndRecordBounds) {
  // The room excludes the 512-byte descriptor sector at the cluster's end.
  const uint32_t room = kClusterBytes - 512;
  // A frame and its entry may fill the room exactly.
  EXPECT_TRUE(SorvWCFrameFits(&wc_, room - 32));
  EXPECT_FALSE(SorvWCFrameFits(&wc_, room - 32 + 1));
  SorvFIE_t fie{};
  // Entry indexes run from 0 to room / 32 - 1.
  EXPECT_TRUE(SorvFIEWrite(d_, (room / 32) - 1, fie));
  EXPECT_FALSE(SorvFIEWrite(d_, room / 32, fie));
  EXPECT_FALSE(SorvFIERead(d_, 0xFFFFFFFF, &fie));
  uint8_t b[16] = {};
  EXPECT_TRUE(SorvDataWrite(d_, room - 16, b, 16));
  EXPECT_FALSE(SorvDataWrite(d_, room - 15, b, 16));  // would reach the descriptor sector
  EXPECT_FALSE(SorvDataRead(d_, 0xFFFFFFF0u, b, 16));
  SorvDCD_t dcd;
  // Cluster numbers equal to the card's count are out of range.
  EXPECT_FALSE(SorvDCDRead(wk_->wkClusterCount, &dcd));
}

// The chain's three clusters are filled with 0x77 so that erasing is visible. Recycling with erase
// zeroes each one, marks it free and adds 3 to the free count.
TEST_F(DClusterTest, FreeingAChainWithEraseZeroesEveryCluster) {
  const uint32_t d2 = static_cast<uint32_t>(SorvDClusterAlloc(d_, true));
  const uint32_t d3 = static_cast<uint32_t>(SorvDClusterAlloc(d2, true));
  for (uint32_t d : {d_, d2, d3}) std::fill_n(card_.bytes().data() + uint64_t{d} * kClusterBytes, kClusterBytes, 0x77);
  const uint32_t freeBefore = wk_->wkFClusterCount;
  ASSERT_TRUE(SorvDCTRecycle(d_, true));
  for (uint32_t d : {d_, d2, d3}) {
    const uint8_t* p = Cluster(d);
    EXPECT_TRUE(std::all_of(p, p + kClusterBytes, [](uint8_t v) { return v == 0; })) << d;
    EXPECT_EQ(kStateFree, SorvClusterState(d));
  }
  EXPECT_EQ(freeBefore + 3, wk_->wkFClusterCount);
}

// The pool has two slots. Null data or zero length is refused with -1, as is a third put while
// both are taken. Get returns the stored pointer and param. Releasing a free slot or getting slot
// 9 fails, and a released slot can be put again.
TEST(PacketPoolTest, SlotsAndReferences) {
  auto pool = SorvPacketCreate(2);
  ASSERT_NE(nullptr, pool);
  uint8_t a = 1, b = 2;
  EXPECT_EQ(-1, SorvPacketPut(pool.get(), nullptr, 4, 0));
  EXPECT_EQ(-1, SorvPacketPut(pool.get(), &a, 0, 0));
  const int64_t s0 = SorvPacketPut(pool.get(), &a, 1, 5);
  const int64_t s1 = SorvPacketPut(pool.get(), &b, 1, 6);
  EXPECT_GE(s0, 0);
  EXPECT_GE(s1, 0);
  EXPECT_EQ(-1, SorvPacketPut(pool.get(), &a, 1, 7));  // full
  uint8_t* data;
  uint32_t len;
  int param;
  ASSERT_TRUE(SorvPacketGet(pool.get(), static_cast<uint32_t>(s1), &data, &len, &param));
  EXPECT_EQ(&b, data);
  EXPECT_EQ(6, param);
  EXPECT_TRUE(SorvPacketRelease(pool.get(), static_cast<uint32_t>(s0), nullptr, 0));
  EXPECT_FALSE(SorvPacketRelease(pool.get(), static_cast<uint32_t>(s0), nullptr, 0));  // already free
  EXPECT_FALSE(SorvPacketGet(pool.get(), 9, &data, &len, &param));
  EXPECT_GE(SorvPacketPut(pool.get(), &a, 1, 8), 0);
  EXPECT_TRUE(SorvPacketDestroy(std::move(pool)));
}

}  // namespace
}  // namespace tavrin
