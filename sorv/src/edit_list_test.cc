// edit_list_test.cc: list searches enumerate what was written; edits by
// range and by position, locks, marks; the entry rules of writer, read
// handles and list searches.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <vector>

#include "sorv.h"
#include "test_card.h"
#include "test_recording.h"

namespace tavrin {
namespace {

std::vector<std::pair<int, SorvSegmentInfo_t>> g_ops;
int OnOp(int op, SorvSegmentInfo_t* info, int) {
  g_ops.emplace_back(op, *info);
  return 0;
}

bool SamePos(const SorvSegmentPos_t& a, const SorvSegmentPos_t& b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// Records one closed segment of a few seconds (or leaves the writer open).
SorvSegmentPos_t Record(uint8_t chan, SorvTime_t start, uint32_t seconds, bool close = true) {
  uint32_t h;
  EXPECT_EQ(0, SorvWriteStart(&h, chan, 16, 0, nullptr, 0));
  for (TestFrame& f : TestStream(chan, start, seconds, 20000, false, false)) {
    SorvFrameHead_t head = f.head;
    EXPECT_EQ(0, SorvWrite(h, &head, f.data.data(), nullptr, 0, 0));
  }
  if (close) {
    EXPECT_EQ(0, SorvWriteStop(h));
  }
  for (auto it = g_ops.rbegin(); it != g_ops.rend(); ++it)
    if (it->first == SORV_OP_SEGMENT_OPEN) return it->second.siPos;
  return {};
}

struct Month {
  uint32_t year;
  uint8_t month;
  uint32_t cluster;
};

std::vector<Month> Months() {
  int h;
  EXPECT_EQ(0, SorvListSearchOpen(&h, 0, 0, 0));
  std::vector<Month> out;
  uint8_t item[56];
  while (SorvListSearchNext(h, item) == 0) {
    Month m;
    std::memcpy(&m.year, item, 4);
    m.month = item[4];
    std::memcpy(&m.cluster, item + 8, 4);
    out.push_back(m);
  }
  EXPECT_EQ(-1, SorvListSearchNext(h, item));  // stays at the end
  EXPECT_EQ(0, SorvListSearchClose(h));
  return out;
}

std::vector<uint32_t> Hours(uint32_t monthCluster) {
  int h;
  EXPECT_EQ(0, SorvListSearchOpen(&h, 1, monthCluster, 0));
  std::vector<uint32_t> out;
  uint8_t item[56];
  while (SorvListSearchNext(h, item) == 0) {
    uint32_t slot;
    std::memcpy(&slot, item + 4, 4);
    EXPECT_EQ(slot / 24 + 1, item[0]);
    EXPECT_EQ(slot % 24, item[1]);
    out.push_back(slot);
  }
  SorvListSearchClose(h);
  return out;
}

std::vector<SorvSegmentInfo_t> Segments(uint32_t monthCluster, uint32_t slot) {
  int h;
  EXPECT_EQ(0, SorvListSearchOpen(&h, 2, monthCluster, slot));
  std::vector<SorvSegmentInfo_t> out;
  SorvSegmentInfo_t si;
  while (SorvListSearchNext(h, &si) == 0) out.push_back(si);
  SorvListSearchClose(h);
  return out;
}

class EditListTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(0, card_.MountAndFormat());
    g_ops.clear();
    SorvFSOpStatusFunSet(OnOp, 0);
    a_ = Record(0, TestUtc(2026, 3, 31, 22, 10, 0), 5);
    b_ = Record(0, TestUtc(2026, 3, 31, 22, 20, 0), 5);
    c_ = Record(1, TestUtc(2026, 3, 31, 23, 5, 0), 5);
    d_ = Record(0, TestUtc(2026, 4, 1, 0, 30, 0), 5);
    TestFrame pic;
    pic.head.PTS = TestUtc(2026, 4, 1, 0, 40, 0);
    pic.head.Type = 8;
    pic.head.Attr = 0x400;
    pic.head.Len = 1000;
    pic.data = TestPayload(1, 1000);
    ASSERT_EQ(0, SorvWritePic(2, &pic.head, pic.data.data()));
    p_ = g_ops.back().second.siPos;
    e_ = Record(0, TestUtc(2026, 4, 1, 1, 0, 0), 3, false);  // still open
  }
  void TearDown() override { SorvFSOpStatusFunSet(nullptr, 0); }

  int CountSegments(uint32_t attrMask) {
    SorvSearchCond_t c{};
    c.scChanMask = 0xFFFF;
    c.scTimeRange = SorvTRange_t{TestUtc(2026, 3, 1, 0, 0, 0), TestUtc(2026, 5, 1, 0, 0, 0)};
    c.scDataAttr = attrMask;
    c.scDataType = 0;
    int h, n = 0;
    EXPECT_EQ(0, SorvOperateOpen(&h, &c, 0, 16));
    SorvSegmentInfo_t si;
    while (SorvOperateSearchNext(h, &si) == 0) ++n;
    SorvOperateClose(h);
    return n;
  }

  MemCard card_{64 * kMiB};
  SorvSegmentPos_t a_{}, b_{}, c_{}, d_{}, p_{}, e_{};
};

TEST_F(EditListTest, ListSearchEnumeratesWhatWasWritten) {
  const std::vector<Month> months = Months();
  ASSERT_EQ(2u, months.size());
  EXPECT_EQ(2026u, months[0].year);
  EXPECT_EQ(3, months[0].month);
  EXPECT_EQ(4, months[1].month);
  EXPECT_EQ(a_.spTCluster, months[0].cluster);
  EXPECT_EQ(d_.spTCluster, months[1].cluster);
  EXPECT_EQ((std::vector<uint32_t>{742, 743}), Hours(months[0].cluster));
  EXPECT_EQ((std::vector<uint32_t>{0, 1}), Hours(months[1].cluster));

  auto march22 = Segments(months[0].cluster, 742);
  ASSERT_EQ(2u, march22.size());
  EXPECT_TRUE(SamePos(a_, march22[0].siPos));
  EXPECT_TRUE(SamePos(b_, march22[1].siPos));
  EXPECT_EQ(TestUtc(2026, 3, 31, 22, 10, 0), march22[0].siTimeRange.start);
  EXPECT_EQ(1, march22[0].siOverFlag);
  auto april0 = Segments(months[1].cluster, 0);
  ASSERT_EQ(2u, april0.size());  // a segment and a picture
  EXPECT_TRUE(SamePos(d_, april0[0].siPos));
  EXPECT_TRUE(SamePos(p_, april0[1].siPos));
  EXPECT_EQ(1, april0[1].siDataType);
  auto april1 = Segments(months[1].cluster, 1);
  ASSERT_EQ(1u, april1.size());
  EXPECT_EQ(0, april1[0].siOverFlag);  // open: as last written to the card

  // Levels, slots and handles refused.
  int h;
  EXPECT_EQ(-2, SorvListSearchOpen(nullptr, 0, 0, 0));
  EXPECT_EQ(-2, SorvListSearchOpen(&h, 3, 0, 0));
  EXPECT_EQ(-2, SorvListSearchNext(16, &h));
  EXPECT_EQ(-2, SorvListSearchClose(3));
  EXPECT_TRUE(Segments(months[0].cluster, 744).empty());
  EXPECT_TRUE(Hours(5).empty());
  int handles[16];
  for (int& x : handles) ASSERT_EQ(0, SorvListSearchOpen(&x, 0, 0, 0));
  EXPECT_EQ(-1, SorvListSearchOpen(&h, 0, 0, 0));
  for (int x : handles) SorvListSearchClose(x);
}

// Listing seeks to the end of the segment found last before every search:
// it must meet the same segments as one forward walk, across hours, months,
// another channel's segments and a segment still being written, and see a
// segment locked between two steps.
TEST_F(EditListTest, SeekingToEachFoundEndWalksLikeTheForwardSearch) {
  SorvSearchCond_t c{};
  c.scChanMask = 1;
  c.scTimeRange = SorvTRange_t{TestUtc(2026, 3, 1, 0, 0, 0), TestUtc(2026, 5, 1, 0, 0, 0)};
  c.scDataAttr = 1;
  auto walk = [&](bool seekEach, const std::function<void(size_t)>& between) {
    int h;
    EXPECT_EQ(0, SorvOperateOpen(&h, &c, 0, 16));
    std::vector<SorvTime_t> starts;
    SorvSegmentInfo_t si{};
    for (;;) {
      if (seekEach && !starts.empty()) EXPECT_EQ(0, SorvOperateSeekByTime(h, si.siTimeRange.end));
      if (SorvOperateSearchNext(h, &si) != 0) break;
      starts.push_back(si.siTimeRange.start);
      if (between) between(starts.size());
    }
    SorvOperateClose(h);
    return starts;
  };
  const std::vector<SorvTime_t> forward = walk(false, nullptr);
  ASSERT_EQ(4u, forward.size());  // a, b, d and the open e (c is channel 1)
  EXPECT_EQ(forward, walk(true, nullptr));
  // b is locked once a has been found: the next step must not return it.
  const std::vector<SorvTime_t> afterLock = walk(true, [&](size_t found) {
    if (found == 1) EXPECT_EQ(0, SorvSegmentLock(&b_));
  });
  EXPECT_EQ((std::vector<SorvTime_t>{forward[0], forward[2], forward[3]}), afterLock);
}

TEST_F(EditListTest, LocksMarksAndDeletes) {
  const SorvTime_t h22 = TestUtc(2026, 3, 31, 22, 0, 0), h23 = TestUtc(2026, 3, 31, 23, 0, 0);
  EXPECT_EQ(0, SorvDataLock(0, 0, h22, h23));
  EXPECT_EQ(-1, SorvDataLock(0, 0, h22, h23));  // nothing left to change
  // Segments reaching out of the range on either side are not selected.
  EXPECT_EQ(-1, SorvDataUnlock(0, 0, TestUtc(2026, 3, 31, 22, 10, 1), TestUtc(2026, 3, 31, 22, 20, 4)));
  // Locked segments: hidden from mask 1, found with 0x80000001, alone with 0x80000000.
  EXPECT_EQ(3, CountSegments(1));  // c, d and the open e
  EXPECT_EQ(5, CountSegments(0x80000001));
  EXPECT_EQ(2, CountSegments(0x80000000));

  EXPECT_EQ(-1, SorvSegmentDelete(&a_, 0));
  EXPECT_EQ(-1, SorvSegmentLock(&a_));
  EXPECT_EQ(0, SorvSegmentUnlock(&a_));
  EXPECT_EQ(-1, SorvSegmentUnlock(&a_));
  EXPECT_EQ(0, SorvSegmentDelete(&a_, 1));
  auto hour = Segments(a_.spTCluster, 742);
  ASSERT_EQ(1u, hour.size());
  EXPECT_TRUE(SamePos(b_, hour[0].siPos));
  EXPECT_EQ(-1, SorvSegmentDelete(&a_, 0));  // gone

  // Marks by position and by range (across the month boundary); a null mark is zero.
  const uint64_t m1 = 0x1122334455667788ull, m2 = 0xA5A5;
  uint64_t got = 0;
  EXPECT_EQ(0, SorvSegmentMarkSet(&b_, &m1));
  EXPECT_EQ(0, SorvSegmentMarkGet(&b_, &got));
  EXPECT_EQ(m1, got);
  EXPECT_EQ(-2, SorvSegmentMarkGet(&b_, nullptr));
  SorvSearchCond_t c{};
  c.scChanMask = 1;
  c.scTimeRange = SorvTRange_t{h22, h23};
  c.scDataAttr = 0x80000001;
  int h;
  ASSERT_EQ(0, SorvOperateOpen(&h, &c, 0, 16));
  SorvSegmentInfoEx_t ex;
  ASSERT_EQ(0, SorvOperateSearchNextEx(h, &ex));
  EXPECT_EQ(m1, ex.siMark);
  EXPECT_TRUE(SamePos(b_, ex.siInfo.siPos));
  SorvOperateClose(h);
  EXPECT_EQ(0, SorvDataMarkSet(0, 0, h22, TestUtc(2026, 4, 1, 0, 59, 0), &m2));
  EXPECT_EQ(0, SorvSegmentMarkGet(&b_, &got));
  EXPECT_EQ(m2, got);
  EXPECT_EQ(0, SorvDataMarkGet(0, 0, h22, TestUtc(2026, 4, 1, 0, 59, 0), &got));
  EXPECT_EQ(m2, got);
  EXPECT_EQ(0, SorvDataMarkSet(0, 0, TestUtc(2026, 4, 1, 0, 0, 0), TestUtc(2026, 4, 1, 0, 59, 0), nullptr));
  EXPECT_EQ(0, SorvSegmentMarkGet(&d_, &got));
  EXPECT_EQ(0u, got);

  // The open segment is never touched.
  EXPECT_EQ(-1, SorvDataLock(0, 0, TestUtc(2026, 4, 1, 1, 0, 0), TestUtc(2026, 4, 1, 2, 0, 0)));
  EXPECT_EQ(-1, SorvSegmentLock(&e_));

  // Delete by range: the hour of c goes from the month's list.
  EXPECT_EQ(0, SorvDataDelete(1, 0, h22, TestUtc(2026, 4, 1, 0, 0, 0), 0));
  EXPECT_EQ((std::vector<uint32_t>{742}), Hours(a_.spTCluster));
  EXPECT_EQ(-1, SorvDataDelete(1, 0, h22, TestUtc(2026, 4, 1, 0, 0, 0), 0));
  // Pictures are data type 1.
  EXPECT_EQ(-1, SorvDataLock(2, 0, TestUtc(2026, 4, 1, 0, 0, 0), TestUtc(2026, 4, 1, 1, 0, 0)));
  EXPECT_EQ(0, SorvDataLock(2, 1, TestUtc(2026, 4, 1, 0, 0, 0), TestUtc(2026, 4, 1, 1, 0, 0)));
}

TEST_F(EditListTest, ArgumentsRefused) {
  uint64_t m = 0;
  EXPECT_EQ(-2, SorvDataLock(16, 0, 0, 1));
  EXPECT_EQ(-2, SorvDataLock(0, 0, 2, 1));
  EXPECT_EQ(-2, SorvDataMarkGet(0, 0, 0, 1, nullptr));
  EXPECT_EQ(-1, SorvDataLock(0, 0, TestUtc(2030, 1, 1, 0, 0, 0), TestUtc(2030, 1, 2, 0, 0, 0)));
  const SorvSegmentPos_t bad[] = {
      {0, b_.spTIEIdx, b_.spICluster, b_.spSIEIdx},
      {b_.spTCluster, 744, b_.spICluster, b_.spSIEIdx},
      {b_.spTCluster, b_.spTIEIdx, 0xFFFFFFF0u, b_.spSIEIdx},
      {b_.spTCluster, b_.spTIEIdx, b_.spICluster, kSpc - 1},
  };
  for (const SorvSegmentPos_t& p : bad) {
    SorvSegmentPos_t q = p;
    EXPECT_EQ(-2, SorvSegmentDelete(&q, 0));
    EXPECT_EQ(-2, SorvSegmentMarkGet(&q, &m));
    int h;
    EXPECT_EQ(-2, SorvOperateOpenBySegment(&h, &q, 0, 16));
  }
  EXPECT_EQ(-2, SorvSegmentLock(nullptr));
}

// The position form of delete verifies the whole position before freeing anything.
TEST_F(EditListTest, DeleteByPositionChecksThePosition) {
  const SorvSegmentPos_t wrong[] = {
      {c_.spICluster, b_.spTIEIdx, b_.spICluster, b_.spSIEIdx},  // not a time cluster
      {b_.spTCluster, 100, b_.spICluster, b_.spSIEIdx},          // no such hour
      {b_.spTCluster, b_.spTIEIdx, c_.spICluster, b_.spSIEIdx},  // index cluster of another hour
      {d_.spTCluster, b_.spTIEIdx, b_.spICluster, b_.spSIEIdx},  // hour of another month
  };
  const uint64_t freeBefore = SorvFreeSize();
  for (const SorvSegmentPos_t& p : wrong) {
    SorvSegmentPos_t q = p;
    EXPECT_EQ(-1, SorvSegmentDelete(&q, 0));
  }
  EXPECT_EQ(freeBefore, SorvFreeSize());
  EXPECT_EQ(2u, Segments(b_.spTCluster, 742).size());
  EXPECT_EQ(1u, Segments(c_.spTCluster, 743).size());
  EXPECT_EQ(0, SorvSegmentDelete(&c_, 0));
  EXPECT_GT(SorvFreeSize(), freeBefore);
}

TEST(WriterRulesTest, EntryRules) {
  MemCard card(64 * kMiB);
  ASSERT_EQ(0, card.MountAndFormat());
  uint32_t h = 99;
  EXPECT_EQ(-2, SorvWriteStart(&h, 16, 16, 0, nullptr, 0));
  EXPECT_EQ(-2, SorvWriteStart(nullptr, 0, 16, 0, nullptr, 0));
  EXPECT_EQ(-2, SorvWriteStart(&h, 0, 24, 0, nullptr, 0));
  EXPECT_EQ(-2, SorvWriteStart(&h, 0, 16, 4, nullptr, 0));
  ASSERT_EQ(0, SorvWriteStart(&h, 3, 16, 0, nullptr, 0));
  uint32_t again = 99;
  EXPECT_EQ(-14, SorvWriteStart(&again, 3, 16, 0, nullptr, 0));
  EXPECT_EQ(3u, again);

  const SorvTime_t t0 = TestUtc(2026, 5, 1, 10, 59, 59);
  std::vector<uint8_t> data(4000, 7);
  uint8_t pre[4] = {1, 2, 3, 4};
  struct Case {
    uint64_t pts;
    uint32_t len;
    uint32_t attr;
    uint8_t type;
    bool prefix;
    uint32_t prefixLen;
    int want;
  } cases[] = {
      {t0, 0, 1, 1, false, 0, -2},                   // empty
      {t0, 100, 1, 5, false, 0, -2},                  // type
      {t0, 100, 0x20, 1, false, 0, -2},               // attribute outside 0x1F
      {t0, 100, 0, 1, false, 0, -2},                  // no attribute
      {t0, kClusterBytes, 1, 1, false, 0, -2},        // larger than a cluster holds
      {t0, 100, 1, 1, true, 0, -2},                   // prefix without length
      {t0, 100, 1, 1, false, 4, -2},                  // length without prefix
      {t0, 100, 1, 1, true, 4, 0},
      {t0, 100, 1, 2, false, 0, -15},                 // same PTS
      {t0 + 1, 100, 2, 2, false, 0, -2},              // a segment keeps its attribute
      {t0 + 100000, 100, 1, 2, false, 0, 0},          // 10:59:59.1
      {TestUtc(2026, 5, 1, 11, 0, 0), 100, 1, 1, false, 0, 0},  // the hour cut
  };
  std::vector<std::pair<int, SorvSegmentInfo_t>>().swap(g_ops);
  SorvFSOpStatusFunSet(OnOp, 0);
  for (const Case& c : cases) {
    SorvFrameHead_t head{};
    head.PTS = c.pts;
    head.Len = c.len;
    head.Attr = c.attr;
    head.Type = c.type;
    std::vector<uint8_t> big(std::max<uint32_t>(c.len, 1));
    EXPECT_EQ(c.want, SorvWrite(h, &head, big.data(), c.prefix ? pre : nullptr, c.prefixLen, 0))
        << c.pts << " " << c.len;
  }
  SorvFrameHead_t head{t0, 100, 1, 1, {}};
  EXPECT_EQ(-2, SorvWrite(4, &head, data.data(), nullptr, 0, 0));  // not open
  EXPECT_EQ(-2, SorvWrite(16, &head, data.data(), nullptr, 0, 0));
  EXPECT_EQ(0, SorvWriteStop(h));
  EXPECT_EQ(-2, SorvWriteStop(h));
  int opens = 0, closes = 0;
  for (auto& [op, info] : g_ops) {
    opens += op == SORV_OP_SEGMENT_OPEN;
    closes += op == SORV_OP_SEGMENT_CLOSE;
  }
  EXPECT_EQ(2, opens);  // the hour cut opened a second segment
  EXPECT_EQ(1, closes);
  // A new writer may not start before the last segment's start; a stop without frames raises nothing.
  ASSERT_EQ(0, SorvWriteStart(&h, 3, 16, 0, nullptr, 0));
  head.PTS = t0;
  EXPECT_EQ(-15, SorvWrite(h, &head, data.data(), nullptr, 0, 0));
  g_ops.clear();
  EXPECT_EQ(0, SorvWriteStop(h));
  EXPECT_TRUE(g_ops.empty());
  SorvFSOpStatusFunSet(nullptr, 0);
  // Pictures.
  SorvFrameHead_t pic{TestUtc(2026, 5, 2, 0, 0, 0), 100, 1, 8, {}};
  EXPECT_EQ(-2, SorvWritePic(0, &pic, data.data()));  // attribute of a video frame
  pic.Attr = 0x400;
  EXPECT_EQ(-2, SorvWritePic(16, &pic, data.data()));
  EXPECT_EQ(0, SorvWritePic(0, &pic, data.data()));
  EXPECT_EQ(-15, SorvWritePic(0, &pic, data.data()));
}

TEST(ReadHandleRulesTest, OpenRules) {
  MemCard card(64 * kMiB);
  ASSERT_EQ(0, card.MountAndFormat());
  SorvSearchCond_t good{};
  good.scChanMask = 1;
  good.scTimeRange = SorvTRange_t{1, 2};
  good.scDataAttr = 1;
  struct Case {
    uint32_t mask;
    uint64_t start, end;
    uint32_t attr;
    uint8_t type;
    uint32_t fie;
    int want;
  } cases[] = {
      {1, 1, 2, 1, 0, 16, 0},       {0, 1, 2, 1, 0, 16, -2},      {1, 2, 1, 1, 0, 16, -2},
      {1, 1, 2, 0x400, 0, 16, -2},  {1, 1, 2, 1, 1, 16, -2},      {1, 1, 2, 0x400, 255, 16, 0},
      {1, 1, 2, 1, 0, 0, -2},       {1, 1, 2, 1, 0, 8, -2},       {1, 1, 2, 1, 0, 24, -2},
  };
  for (const Case& c : cases) {
    SorvSearchCond_t cond{};
    cond.scChanMask = c.mask;
    cond.scTimeRange = SorvTRange_t{c.start, c.end};
    cond.scDataAttr = c.attr;
    cond.scDataType = c.type;
    int h = -1;
    EXPECT_EQ(c.want, SorvOperateOpen(&h, &cond, 0, c.fie));
    if (c.want == 0) SorvOperateClose(h);
  }
  int hs[32];
  for (int& h : hs) ASSERT_EQ(0, SorvOperateOpen(&h, &good, 0, 16));
  int extra;
  EXPECT_EQ(-1, SorvOperateOpen(&extra, &good, 0, 16));
  SorvFrameHead_t head;
  uint8_t buf[8];
  EXPECT_EQ(-2, SorvOperateReadHeadNext(hs[0], 0, nullptr));
  EXPECT_EQ(-2, SorvOperateReadHeadNext(32, 0, &head));
  EXPECT_EQ(-1, SorvOperateReadData(hs[0], buf, 8, 0));  // no current frame
  EXPECT_EQ(-2, SorvOperateReadData(hs[0], nullptr, 8, 0));
  EXPECT_EQ(-2, SorvOperateSeek(hs[0], 3));
  for (int h : hs) EXPECT_EQ(0, SorvOperateClose(h));
  EXPECT_EQ(-2, SorvOperateClose(0));
}

}  // namespace
}  // namespace tavrin
