// policy_test.cc: storage policy: recycling of the oldest hours on a full
// 64 MiB card (open and locked segments stay), the no-space result,
// retention by age and low-space events.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "cat.h"
#include "sorv.h"
#include "test_card.h"
#include "test_recording.h"
#include "work.h"

namespace tavrin {
namespace {

constexpr uint64_t kMin = 60000000ull;

int WriteFrame(uint32_t h, SorvTime_t pts, uint32_t len, uint8_t type = 1) {
  static std::vector<uint8_t> buf;
  buf = TestPayload(pts, len);
  SorvFrameHead_t head{pts, len, 1, type, {}};
  return SorvWrite(h, &head, buf.data(), nullptr, 0, 0);
}

std::vector<uint32_t> HoursOf(uint32_t monthCluster) {
  int h;
  EXPECT_EQ(0, SorvListSearchOpen(&h, 1, monthCluster, 0));
  std::vector<uint32_t> out;
  uint8_t item[56];
  while (SorvListSearchNext(h, item) == 0) {
    uint32_t slot;
    std::memcpy(&slot, item + 4, 4);
    out.push_back(slot);
  }
  SorvListSearchClose(h);
  return out;
}

uint32_t FreeByTable() {
  SorvWork_t* wk = SorvWorkGet();
  uint32_t n = 0;
  for (uint32_t c = 1; c < wk->wkClusterCount; ++c) {
    SorvCAE_t e;
    EXPECT_TRUE(SorvCAERead(c, &e));
    n += e.caePrev == 0 && e.caeNext == 0;
  }
  return n;
}

std::vector<std::pair<int, int>> g_events;
int OnStatus(int event, int value, int) {
  g_events.emplace_back(event, value);
  return 0;
}

TEST(RecycleTest, FullCardRecyclesOldestHoursButKeepsOpenAndLocked) {
  MemCard card(64 * kMiB);
  ASSERT_EQ(0, card.MountAndFormat());
  SorvConfig_t cfg{0, 0, 1, 0, {}};
  ASSERT_EQ(0, SorvStoragePolicySet(&cfg));
  SorvConfig_t back{};
  ASSERT_EQ(0, SorvStoragePolicyGet(&back));
  EXPECT_EQ(1, back.cfgAutoRecycle);
  const SorvTime_t t0 = TestUtc(2026, 6, 1, 0, 0, 0);
  uint32_t rec, open, locked;
  ASSERT_EQ(0, SorvWriteStart(&rec, 0, 16, 0, nullptr, 0));
  ASSERT_EQ(0, SorvWriteStart(&open, 1, 16, 0, nullptr, 0));
  ASSERT_EQ(0, SorvWriteStart(&locked, 2, 16, 0, nullptr, 0));
  ASSERT_EQ(0, WriteFrame(rec, t0, 300000));
  ASSERT_EQ(0, WriteFrame(open, t0 + 500000, 1000));  // stays open in hour 0
  const uint32_t hours = 60;
  for (uint32_t q = 1; q < hours * 4; ++q) {
    const SorvTime_t t = t0 + q * 15 * kMin;
    if (q == 5) {  // a closed, locked segment in hour 1
      ASSERT_EQ(0, WriteFrame(locked, t + 1000, 1000));
      ASSERT_EQ(0, SorvWriteStop(locked));
      ASSERT_EQ(0, SorvDataLock(2, 0, t, t + 2000));
    }
    ASSERT_EQ(0, WriteFrame(rec, t, 300000)) << q;
  }
  const uint32_t freeCount = SorvWorkGet()->wkFClusterCount;
  EXPECT_EQ(FreeByTable(), freeCount);
  // The card holds far less than 60 hours: the oldest went, hours 0 and 1 stayed.
  int lh;
  ASSERT_EQ(0, SorvListSearchOpen(&lh, 0, 0, 0));
  uint8_t item[56];
  ASSERT_EQ(0, SorvListSearchNext(lh, item));
  uint32_t month;
  std::memcpy(&month, item + 8, 4);
  SorvListSearchClose(lh);
  const std::vector<uint32_t> left = HoursOf(month);
  ASSERT_GE(left.size(), 4u);
  EXPECT_EQ(0u, left[0]);
  EXPECT_EQ(1u, left[1]);
  EXPECT_GT(left[2], 10u);
  EXPECT_EQ(hours - 1, left.back());
  ASSERT_EQ(0, SorvWriteStop(open));
  ASSERT_EQ(0, SorvWriteStop(rec));
  // The newest frame and the once open segment's frame read back.
  SorvSearchCond_t c{};
  c.scChanMask = 3;
  c.scTimeRange = SorvTRange_t{t0, t0 + hours * 60 * kMin};
  c.scDataAttr = 0x80000001;
  for (uint32_t chan : {0u, 1u}) {
    c.scChanMask = 1u << chan;
    int h;
    ASSERT_EQ(0, SorvOperateOpen(&h, &c, 0, 16));
    ASSERT_EQ(0, SorvOperateSeek(h, 2));
    SorvFrameHead_t head;
    ASSERT_EQ(0, SorvOperateReadHeadPrev(h, 0, &head));
    EXPECT_EQ(chan == 0 ? t0 + (hours * 4 - 1) * 15 * kMin : t0 + 500000, head.PTS);
    SorvOperateClose(h);
  }
  // A fresh mount counts the same free clusters.
  const uint64_t freeBytes = SorvFreeSize();
  SorvShutdown(0);
  ASSERT_EQ(0, card.Mount());
  EXPECT_EQ(freeBytes, SorvFreeSize());
  EXPECT_EQ(FreeByTable(), SorvWorkGet()->wkFClusterCount);
}

struct NoSpaceCase {
  const char* name;
  uint8_t autoRecycle;
  uint64_t stepUs;  // between frames: a second, or long enough to cross hours
  uint32_t len;
};

class NoSpaceTest : public ::testing::TestWithParam<NoSpaceCase> {};

// Without recycling, or with only the writer's own open hour to recycle, a
// full card gives -3 (and the call returns). A segment or hour that could
// not be completed gives back what it took: the stopped card mounts clean.
TEST_P(NoSpaceTest, FullCardGivesNoSpace) {
  MemCard card(GetParam().len < 100000 ? 16 * kMiB : 32 * kMiB);
  ASSERT_EQ(0, card.MountAndFormat());
  SorvConfig_t cfg{0, 0, GetParam().autoRecycle, 0, {}};
  ASSERT_EQ(0, SorvStoragePolicySet(&cfg));
  uint32_t h;
  ASSERT_EQ(0, SorvWriteStart(&h, 0, 16, 0, nullptr, 0));
  const SorvTime_t t0 = TestUtc(2026, 7, 1, 0, 0, 0);
  int r = 0;
  uint32_t n = 0;
  const uint64_t step = GetParam().stepUs;
  for (; n < 5000 && r == 0; ++n) r = WriteFrame(h, t0 + n * step, GetParam().len, n == 0 ? 1 : 2);
  EXPECT_EQ(-3, r);
  EXPECT_LT(n, 5000u);
  // Left over: less than a new hour's index and data cluster.
  EXPECT_LT(SorvFreeSize(), 2ull * SorvWorkGet()->wkClusterSize);
  EXPECT_EQ(-3, WriteFrame(h, t0 + n * step, 300000, 2));
  // A free count that disagrees with the table: one retry, then -3.
  const uint32_t really = SorvWorkGet()->wkFClusterCount;
  SorvWorkGet()->wkFClusterCount = 3;
  EXPECT_EQ(-3, WriteFrame(h, t0 + (n + 1) * step, 300000, 2));
  SorvWorkGet()->wkFClusterCount = really;
  EXPECT_EQ(0, SorvWriteStop(h));
  EXPECT_EQ(FreeByTable(), SorvWorkGet()->wkFClusterCount);
  SorvShutdown(0);
  EXPECT_EQ(0, card.Mount());
  EXPECT_EQ(0, SorvCheck());
}

INSTANTIATE_TEST_SUITE_P(Policies, NoSpaceTest,
                         ::testing::Values(NoSpaceCase{"default", 0, 1000000ull, 300000},
                                           NoSpaceCase{"recycleOwnHour", 1, 1000000ull, 300000},
                                           // The card fills as an hour opens: its first segment is refused whole.
                                           NoSpaceCase{"defaultNewHours", 0, 600000000ull, 3000},
                                           NoSpaceCase{"defaultHourly", 0, 3600000000ull, 30000}),
                         [](const auto& info) { return std::string(info.param.name); });

struct StallCase {
  const char* name;
  int channels;
  bool lockClosed;  // every closed recording is locked after each round
};

class StallTest : public ::testing::TestWithParam<StallCase> {};

// With recycling on, a full card whose hours are all open or locked refuses
// frames only until the hour cut closes the writers' own hour: in every
// later hour each channel records again, and refusals cost no rescan.
TEST_P(StallTest, RecordingGoesOnAfterTheHourCut) {
  const StallCase& sc = GetParam();
  MemCard card(48 * kMiB);
  ASSERT_EQ(0, card.MountAndFormat());
  SorvConfig_t cfg{0, 0, 1, 0, {}};
  ASSERT_EQ(0, SorvStoragePolicySet(&cfg));
  for (int c = 0; c < sc.channels; ++c) {
    uint32_t h;
    ASSERT_EQ(0, SorvWriteStart(&h, static_cast<uint8_t>(c), 16, 0, nullptr, 0));
  }
  const SorvTime_t t0 = TestUtc(2026, 8, 1, 0, 0, 0);
  const uint32_t len = std::min(300000u, 1600000u / static_cast<uint32_t>(sc.channels));
  bool full = false;
  int fullHour = -1;
  constexpr int kRounds = 5 * 30;  // five hours, two minutes apart
  std::vector<std::vector<int>> okPerHour(5, std::vector<int>(static_cast<size_t>(sc.channels), 0));
  for (int k = 0; k < kRounds; ++k) {
    const int hour = k / 30;
    for (int c = 0; c < sc.channels; ++c) {
      const int r = WriteFrame(static_cast<uint32_t>(c), t0 + static_cast<uint64_t>(k) * 2 * kMin + static_cast<uint64_t>(c),
                               len, k % 30 == 0 ? 1 : 2);
      ASSERT_TRUE(r == 0 || r == SORV_ERR_NO_SPACE) << r;
      if (r == 0) okPerHour[static_cast<size_t>(hour)][static_cast<size_t>(c)]++;
      if (r == SORV_ERR_NO_SPACE && !full) {
        full = true;
        fullHour = hour;
      }
    }
    // Everything closed so far is locked: only the hour a cut closes is left.
    if (sc.lockClosed)
      for (int c = 0; c < sc.channels; ++c)
        SorvDataLock(static_cast<uint8_t>(c), 0, 0, t0 + static_cast<uint64_t>(k + 1) * 2 * kMin);
  }
  ASSERT_TRUE(full);
  ASSERT_LT(fullHour, 3);
  for (int hour = fullHour + 1; hour < 5; ++hour)
    for (int c = 0; c < sc.channels; ++c)
      EXPECT_GT(okPerHour[static_cast<size_t>(hour)][static_cast<size_t>(c)], 0) << "channel " << c << " hour " << hour;
  for (int c = 0; c < sc.channels; ++c) EXPECT_EQ(0, SorvWriteStop(static_cast<uint32_t>(c)));
  SorvShutdown(0);
  EXPECT_EQ(0, card.Mount());
}

INSTANTIATE_TEST_SUITE_P(Cards, StallTest,
                         ::testing::Values(StallCase{"SixteenChannelsOpenHours", 16, false},
                                           StallCase{"EverythingElseLocked", 2, true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(RetentionTest, HourCutRecyclesHoursOlderThanTheKeepTime) {
  MemCard card(64 * kMiB);
  ASSERT_EQ(0, card.MountAndFormat());
  SorvConfig_t cfg{24, 0, 0, 0, {}};
  ASSERT_EQ(0, SorvStoragePolicySet(&cfg));
  g_events.clear();
  SorvFSStatusFunSet(OnStatus, 0);
  uint32_t h;
  for (SorvTime_t t : {TestUtc(2016, 5, 1, 0, 10, 0), TestUtc(2016, 5, 1, 5, 10, 0)}) {
    ASSERT_EQ(0, SorvWriteStart(&h, 0, 16, 0, nullptr, 0));
    ASSERT_EQ(0, WriteFrame(h, t, 300000));
    ASSERT_EQ(0, SorvWriteStop(h));
  }
  ASSERT_EQ(0, SorvWriteStart(&h, 0, 16, 0, nullptr, 0));
  ASSERT_EQ(0, WriteFrame(h, TestUtc(2016, 5, 1, 22, 50, 0), 1000));
  ASSERT_EQ(0, WriteFrame(h, TestUtc(2016, 5, 1, 23, 30, 0), 1000));  // 23.5 hours: nothing goes
  int lh;
  ASSERT_EQ(0, SorvListSearchOpen(&lh, 0, 0, 0));
  uint8_t item[56];
  ASSERT_EQ(0, SorvListSearchNext(lh, item));
  uint32_t month;
  std::memcpy(&month, item + 8, 4);
  SorvListSearchClose(lh);
  EXPECT_EQ((std::vector<uint32_t>{0, 5, 22, 23}), HoursOf(month));
  ASSERT_EQ(0, WriteFrame(h, TestUtc(2016, 5, 2, 0, 30, 0), 1000));  // up to and including 00:00 of May 1
  EXPECT_EQ((std::vector<uint32_t>{5, 22, 23, 24}), HoursOf(month));
  EXPECT_EQ(0, SorvWriteStop(h));
  bool recycleStart = false;
  for (auto& [e, v] : g_events) recycleStart |= e == SORV_FS_RECYCLE && v == 1;
  EXPECT_TRUE(recycleStart);
  SorvFSStatusFunSet(nullptr, 0);
}

TEST(LowSpaceTest, EventOnEachSegmentUntilSpaceReturns) {
  MemCard card(64 * kMiB);
  ASSERT_EQ(0, card.MountAndFormat());
  SorvConfig_t cfg{0, 100, 0, 0, {}};
  ASSERT_EQ(0, SorvStoragePolicySet(&cfg));
  g_events.clear();
  SorvFSStatusFunSet(OnStatus, 0);
  uint32_t h;
  const SorvTime_t t0 = TestUtc(2026, 8, 1, 0, 0, 0);
  for (int i = 0; i < 2; ++i) {
    ASSERT_EQ(0, SorvWriteStart(&h, 0, 16, 0, nullptr, 0));
    ASSERT_EQ(0, WriteFrame(h, t0 + i * kMin, 1000));
    ASSERT_EQ(0, SorvWriteStop(h));
  }
  EXPECT_EQ((std::vector<std::pair<int, int>>{{1, 1}, {1, 1}}), g_events);
  cfg.cfgLowSpaceMB = 1;
  ASSERT_EQ(0, SorvStoragePolicySet(&cfg));
  for (int i = 2; i < 4; ++i) {
    ASSERT_EQ(0, SorvWriteStart(&h, 0, 16, 0, nullptr, 0));
    ASSERT_EQ(0, WriteFrame(h, t0 + i * kMin, 1000));
    ASSERT_EQ(0, SorvWriteStop(h));
  }
  EXPECT_EQ((std::vector<std::pair<int, int>>{{1, 1}, {1, 1}, {1, 0}}), g_events);
  SorvFSStatusFunSet(nullptr, 0);
  EXPECT_EQ(-2, SorvStoragePolicySet(nullptr));
}

}  // namespace
}  // namespace tavrin
