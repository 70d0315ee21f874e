// write_error_test.cc: writes that fail on the card (an I/O error while
// frames go in, across an hour cut, at the stop; with the writer's own
// staging and with a packet cache). A frame refused with -9 is not on the
// card, a frame read back carries its own bytes, a close claims only what
// landed, and the card mounts (after recovery where a cut-like state is
// left) with every record consistent.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <vector>

#include "sorv.h"
#include "test_card.h"
#include "test_recording.h"
#include "work.h"

namespace tavrin {
namespace {

constexpr uint64_t kSec = 1000000ull;

int ReleaseNothing(uint8_t*, int, int) { return 0; }

struct ErrorCase {
  const char* name;
  int failFrom, failTo;    // frames written while the card refuses writes
  bool failAtStop;         // the card refuses writes at the stop as well
  uint32_t packetCache;    // frames the writer holds in its packet cache (0: staging)
};

class WriteErrorTest : public ::testing::TestWithParam<ErrorCase> {};

TEST_P(WriteErrorTest, RefusedFramesAreNotIndexedAndTheRestReadBack) {
  const ErrorCase& ec = GetParam();
  MemCard card(32 * kMiB);
  ASSERT_EQ(0, card.MountAndFormat());
  uint32_t h;
  ASSERT_EQ(0, SorvWriteStart(&h, 0, 16, ec.packetCache, ec.packetCache ? ReleaseNothing : nullptr, 0));
  // Across an hour boundary at frame 60.
  const SorvTime_t t0 = TestUtc(2026, 3, 4, 10, 59, 0);
  std::map<SorvTime_t, std::vector<uint8_t>> sent;  // frames accepted with 0
  std::set<SorvTime_t> refused;
  std::vector<std::vector<uint8_t>> held;  // packet-cache payloads stay alive until released
  int results[2] = {0, 0};
  for (int n = 0; n < 120; ++n) {
    card.image()->failWrites = n >= ec.failFrom && n < ec.failTo;
    const SorvTime_t pts = t0 + n * kSec;
    const uint32_t len = 20000 + TestMix(n) % 40000;
    held.push_back(TestPayload(pts, len));
    SorvFrameHead_t head{pts, len, 1, static_cast<uint8_t>(n % 10 == 0 ? 1 : 2), {}};
    const int r = SorvWrite(h, &head, held.back().data(), nullptr, 0, 0);
    ASSERT_TRUE(r == 0 || r == SORV_ERR_WRITE) << "frame " << n << ": " << r << " (an I/O error is no -3)";
    results[r == 0 ? 0 : 1]++;
    if (r == 0) sent[pts] = held.back();
    else refused.insert(pts);
  }
  if (ec.failTo > ec.failFrom) {
    EXPECT_GT(results[1], 0);
  }
  card.image()->failWrites = ec.failAtStop;
  const int stopped = SorvWriteStop(h);
  EXPECT_EQ(ec.failAtStop ? SORV_ERR_WRITE : 0, stopped);
  card.image()->failWrites = false;
  SorvShutdown(0);

  int m = card.Mount();
  if (m == SORV_ERR_IMPROPER_SHUTDOWN) {
    ASSERT_FALSE(!ec.failAtStop && ec.failTo <= ec.failFrom) << "a sound run needs no recovery";
    ASSERT_EQ(0, SorvRetrieval(0));
    SorvShutdown(0);
    m = card.Mount();
  }
  ASSERT_EQ(0, m);
  EXPECT_EQ(0, SorvCheck());

  SorvSearchCond_t c{};
  c.scChanMask = 1;
  c.scTimeRange = {0, ~0ull >> 1};
  c.scDataAttr = 0x1F;
  int rh;
  ASSERT_EQ(0, SorvOperateOpen(&rh, &c, 0, 16));
  SorvFrameHead_t head;
  size_t got = 0;
  while (SorvOperateReadHeadNext(rh, 0, &head) == 0) {
    ASSERT_FALSE(refused.count(head.PTS)) << "a frame refused with -9 reads back, pts " << head.PTS - t0;
    auto it = sent.find(head.PTS);
    ASSERT_NE(sent.end(), it) << "pts " << head.PTS - t0;
    std::vector<uint8_t> buf(head.Len);
    ASSERT_EQ(0, SorvOperateReadData(rh, buf.data(), head.Len, 0));
    ASSERT_EQ(it->second, buf) << "frame at " << (head.PTS - t0) / kSec << " s reads back other bytes";
    ++got;
  }
  SorvOperateClose(rh);
  // What went in before the card failed is all there, but for the frames
  // whose entries and payloads were still held (one entry cache's worth).
  const int failAt = std::min(ec.failFrom, ec.failAtStop ? 120 : 1 << 20);
  size_t before = 0;
  for (const auto& [pts, bytes] : sent) before += pts < t0 + static_cast<uint64_t>(std::max(failAt - 16, 0)) * kSec;
  if (failAt >= 120) {
    EXPECT_GE(got, before);
    if (!ec.failAtStop) {
      EXPECT_EQ(sent.size(), got);
    }
  } else {
    EXPECT_GT(got, before) << "frames before the failure, and recording went on after the card recovered";
    size_t after = 0;
    for (const auto& [pts, bytes] : sent) after += pts >= t0 + static_cast<uint64_t>(ec.failTo) * kSec;
    EXPECT_GE(got, before + after);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, WriteErrorTest,
    ::testing::Values(ErrorCase{"WhileRecording", 20, 35, false, 0}, ErrorCase{"AcrossTheHourCut", 55, 66, false, 0},
                      ErrorCase{"AtTheStop", 200, 200, true, 0}, ErrorCase{"WhileRecordingPacketCache", 20, 35, false, 8},
                      ErrorCase{"AtTheStopPacketCache", 200, 200, true, 8}, ErrorCase{"Sound", 200, 200, false, 0}),
    [](const ::testing::TestParamInfo<ErrorCase>& i) { return std::string(i.param.name); });

// A frame of the largest size fills an empty data cluster exactly: it goes
// into the segment's first cluster, and no empty cluster is left behind.
TEST(LargestFrameTest, FillsOneClusterExactly) {
  MemCard card(16 * kMiB);
  ASSERT_EQ(0, card.MountAndFormat());
  const uint32_t freeBefore = static_cast<uint32_t>(SorvFreeSize() / kClusterBytes);
  uint32_t h;
  ASSERT_EQ(0, SorvWriteStart(&h, 0, 16, 0, nullptr, 0));
  const SorvTime_t t0 = TestUtc(2026, 3, 4, 10, 0, 0);
  const uint32_t len = SorvMaxFrameSize();
  std::vector<uint8_t> data = TestPayload(1, len);
  SorvFrameHead_t head{t0, len, 1, 1, {}};
  ASSERT_EQ(0, SorvWrite(h, &head, data.data(), nullptr, 0, 0));
  ASSERT_EQ(0, SorvWriteStop(h));
  // A new month and hour: the month cluster is the card's first, already
  // taken; the hour's index cluster and one data cluster.
  EXPECT_EQ(freeBefore - 2, SorvFreeSize() / kClusterBytes);
  EXPECT_EQ(0, SorvCheck());
  SorvShutdown(0);
  EXPECT_EQ(0, card.Mount());
}

}  // namespace
}  // namespace tavrin
