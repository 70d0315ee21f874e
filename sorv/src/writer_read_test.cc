// writer_read_test.cc: two channels and pictures recorded across a UTC hour
// and month boundary, read back byte for byte through the read handles,
// also while the writers are still running, with and without a data cache.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <vector>

#include "sorv.h"
#include "test_card.h"
#include "test_recording.h"
#include "cat.h"
#include "dcluster.h"
#include "disk_format.h"
#include "work.h"

namespace tavrin {
namespace {

std::vector<int> g_released;
int OnRelease(uint8_t* data, int packetParam, int writerParam) {
  g_released.push_back(packetParam);
  EXPECT_EQ(77, writerParam);
  delete[] data;
  return 0;
}

std::vector<std::pair<int, SorvSegmentInfo_t>> g_ops;
int OnOp(int op, SorvSegmentInfo_t* info, int) {
  g_ops.emplace_back(op, *info);
  return 0;
}

struct Reload {
  int calls = 0;
};
Reload g_reload;
int OnReload(int, uint8_t, uint64_t, uint32_t) {
  g_reload.calls++;
  return 0;
}

constexpr uint32_t kPicChan = 5;

class TwoChannelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(0, card_.MountAndFormat());
    g_ops.clear();
    g_released.clear();
    SorvFSOpStatusFunSet(OnOp, 0);
    SorvDataReloadFunSet(OnReload, 9);
    start_ = TestUtc(2026, 1, 31, 23, 59, 52);
    streams_[0] = TestStream(0, start_, 16, 120000, true, true);
    streams_[1] = TestStream(1, start_ + 3000, 16, 90000, false, false, 10);
    pics_ = {MakePic(start_ + 3500000), MakePic(TestUtc(2026, 2, 1, 0, 0, 5))};
    uint32_t h;
    ASSERT_EQ(0, SorvWriteStart(&h, 0, 16, 0, nullptr, 0));
    ASSERT_EQ(0, SorvWriteStart(&h, 1, 32, 8, OnRelease, 77));
  }
  void TearDown() override {
    SorvFSOpStatusFunSet(nullptr, 0);
    SorvDataReloadFunSet(nullptr, 0);
  }

  static TestFrame MakePic(SorvTime_t pts) {
    TestFrame f;
    f.head.PTS = pts;
    f.head.Type = 8;
    f.head.Attr = 0x400;
    f.head.Len = 200000;
    f.data = TestPayload(pts, f.head.Len);
    return f;
  }

  // Writes frames in time order up to (not including) time limit.
  void WriteUntil(SorvTime_t limit) {
    for (;;) {
      int best = -1;
      SorvTime_t t = limit;
      for (int c = 0; c < 2; ++c)
        if (next_[c] < streams_[c].size() && streams_[c][next_[c]].head.PTS < t) t = streams_[c][next_[c]].head.PTS, best = c;
      if (nextPic_ < pics_.size() && pics_[nextPic_].head.PTS < t) {
        TestFrame& p = pics_[nextPic_++];
        ASSERT_EQ(0, SorvWritePic(kPicChan, &p.head, p.data.data()));
        continue;
      }
      if (best < 0) return;
      TestFrame& f = streams_[best][next_[best]];
      SorvFrameHead_t head = f.head;
      int r;
      if (best == 1) {
        auto* copy = new uint8_t[f.data.size()];
        std::copy(f.data.begin(), f.data.end(), copy);
        r = SorvWrite(1, &head, copy, nullptr, 0, static_cast<int>(next_[1]));
        if (r != 0) delete[] copy;
      } else {
        r = SorvWrite(0, &head, f.data.data(), f.prefix.empty() ? nullptr : f.prefix.data(),
                      static_cast<uint32_t>(f.prefix.size()), 0);
      }
      ASSERT_EQ(0, r) << "channel " << best << " frame " << next_[best];
      next_[best]++;
    }
  }

  static SorvSearchCond_t Cond(uint32_t mask, uint8_t type = 0, uint32_t attr = 0x1F) {
    SorvSearchCond_t c{};
    c.scChanMask = mask;
    c.scTimeRange = SorvTRange_t{TestUtc(2026, 1, 1, 0, 0, 0), TestUtc(2026, 3, 1, 0, 0, 0)};
    c.scDataAttr = attr;
    c.scDataType = type;
    return c;
  }

  // Reads frames forward until -1, checking each against the stream.
  void ReadOn(int h, int chan, size_t* at) {
    SorvFrameHead_t head;
    while (SorvOperateReadHeadNext(h, 0, &head) == 0) {
      ASSERT_LT(*at, streams_[chan].size());
      const TestFrame& f = streams_[chan][*at];
      ASSERT_EQ(f.head.PTS, head.PTS) << "frame " << *at;
      ASSERT_EQ(f.head.Len + f.prefix.size(), head.Len);
      ASSERT_EQ(f.head.Type, head.Type);
      std::vector<uint8_t> buf(head.Len);
      ASSERT_EQ(0, SorvOperateReadData(h, buf.data(), head.Len, 0));
      ASSERT_EQ(f.Stored(), buf) << "frame " << *at;
      ++*at;
    }
  }

  MemCard card_{64 * kMiB};
  SorvTime_t start_ = 0;
  std::vector<TestFrame> streams_[2];
  std::vector<TestFrame> pics_;
  size_t next_[2] = {0, 0};
  size_t nextPic_ = 0;
};

// Large frames, interleaved: a writer's staged run outgrows its bound well
// before its FIE cache fills, so runs go out in whole sectors with a partial
// sector held back, across D-cluster switches, while the other channels
// write between them. Every frame reads back byte for byte.
TEST(StagedRunTest, LargeInterleavedFramesReadBackAcrossClusterSwitches) {
  MemCard card(64 * kMiB);
  ASSERT_EQ(0, card.MountAndFormat());
  struct Channel {
    uint32_t fieCache;
    uint32_t keyBytes;
    uint32_t keyEvery;
    bool prefix;
  };
  const Channel chans[] = {
      {64, 90001, 2, false},  // ~8 frames pass the bound, one FIE flush per cluster
      {128, 60007, 1, true},  // every frame a key frame with a prefix
      {16, 30011, 3, false},  // FIE flushes between the bounded flushes
  };
  const SorvTime_t start = TestUtc(2026, 4, 2, 10, 0, 0);
  std::vector<TestFrame> streams[3];
  for (uint8_t c = 0; c < 3; ++c) {
    streams[c] = TestStream(c, start + c * 1000, 12, chans[c].keyBytes, c == 2, chans[c].prefix, chans[c].keyEvery);
    uint32_t h;
    ASSERT_EQ(0, SorvWriteStart(&h, c, chans[c].fieCache, 0, nullptr, 0));
  }
  size_t next[3] = {0, 0, 0};
  for (;;) {
    int best = -1;
    for (int c = 0; c < 3; ++c)
      if (next[c] < streams[c].size() &&
          (best < 0 || streams[c][next[c]].head.PTS < streams[best][next[best]].head.PTS))
        best = c;
    if (best < 0) break;
    TestFrame& f = streams[best][next[best]++];
    SorvFrameHead_t head = f.head;
    ASSERT_EQ(0, SorvWrite(static_cast<uint32_t>(best), &head, f.data.data(), f.prefix.empty() ? nullptr : f.prefix.data(),
                           static_cast<uint32_t>(f.prefix.size()), 0));
  }
  for (uint32_t c = 0; c < 3; ++c) ASSERT_EQ(0, SorvWriteStop(c));
  // Without a data cache, with one smaller than some frames and not a whole
  // number of sectors, with one larger than a cluster (runs of two clusters
  // read at once) and with one of many clusters.
  for (const uint32_t cache : {0u, 4096u + 100u, 1u << 20, 4u << 20})
  for (uint32_t c = 0; c < 3; ++c) {
    SCOPED_TRACE(c);
    SCOPED_TRACE(cache);
    SorvSearchCond_t cond{};
    cond.scChanMask = 1u << c;
    cond.scTimeRange = SorvTRange_t{start, start + 3600000000ull};
    cond.scDataAttr = 0x1F;
    int h;
    ASSERT_EQ(0, SorvOperateOpen(&h, &cond, cache, c == 1 ? 256 : 16));
    SorvFrameHead_t head;
    size_t n = 0;
    while (SorvOperateReadHeadNext(h, 0, &head) == 0) {
      ASSERT_LT(n, streams[c].size());
      ASSERT_EQ(streams[c][n].head.PTS, head.PTS);
      std::vector<uint8_t> buf(head.Len);
      ASSERT_EQ(0, SorvOperateReadData(h, buf.data(), head.Len, 0));
      ASSERT_EQ(streams[c][n].Stored(), buf) << "frame " << n;
      ++n;
    }
    EXPECT_EQ(streams[c].size(), n);
    SorvOperateClose(h);
  }
}

// Frames read as views into the data cache hold their bytes, and the view
// of each frame still holds them after the next frame was read, also when
// that read filled the cache afresh (a frame past the fill, a new cluster).
// A frame the cache cannot hold, or a handle without one, gives no view.
TEST(ReadDataViewTest, AViewHoldsThroughTheNextRead) {
  MemCard card(64 * kMiB);
  ASSERT_EQ(0, card.MountAndFormat());
  const SorvTime_t start = TestUtc(2026, 4, 2, 12, 0, 0);
  const std::vector<TestFrame> stream = TestStream(0, start, 12, 90001, true, false, 2);
  ASSERT_EQ(0, RecordTestStream(0, stream));
  SorvSearchCond_t cond{};
  cond.scChanMask = 1;
  cond.scTimeRange = SorvTRange_t{start, start + 3600000000ull};
  cond.scDataAttr = 0x1F;
  for (const uint32_t cache : {0u, 4096u + 100u, 1u << 20, 4u << 20}) {
    SCOPED_TRACE(cache);
    int h;
    ASSERT_EQ(0, SorvOperateOpen(&h, &cond, cache, 16));
    SorvFrameHead_t head;
    size_t n = 0, views = 0;
    const uint8_t* previous = nullptr;
    while (SorvOperateReadHeadNext(h, 0, &head) == 0) {
      ASSERT_LT(n, stream.size());
      const uint8_t* view = nullptr;
      const int r = SorvOperateReadDataView(h, &view, head.Len, 0);
      if (previous != nullptr) {
        const std::vector<uint8_t>& before = stream[n - 1].data;
        ASSERT_TRUE(std::equal(before.begin(), before.end(), previous)) << "frame " << n - 1 << " after the next read";
      }
      previous = nullptr;
      if (cache == 0 || head.Len > cache) {
        EXPECT_EQ(SORV_ERR_PARAM, r) << "frame " << n;
      } else {
        ASSERT_EQ(0, r) << "frame " << n;
        ASSERT_TRUE(std::equal(stream[n].data.begin(), stream[n].data.end(), view)) << "frame " << n;
        const uint8_t* tail = nullptr;
        ASSERT_EQ(0, SorvOperateReadDataView(h, &tail, head.Len - 10, 10));
        EXPECT_EQ(view + 10, tail);
        EXPECT_EQ(SORV_ERR_PARAM, SorvOperateReadDataView(h, &tail, 11, head.Len - 10));
        previous = view;
        ++views;
      }
      ++n;
    }
    EXPECT_EQ(stream.size(), n);
    // Every frame fits the large cache; the small one holds only the small frames.
    if (cache >= (1u << 20)) EXPECT_EQ(n, views);
    if (cache == 4096u + 100u) EXPECT_GT(views, n / 2);
    SorvOperateClose(h);
  }
}

// A quick format leaves old bytes in the clusters; a writer writes only
// inside the D-clusters it takes: the payload it places, its FIEs, its
// descriptors, and zeros in the gap between data and FIEs (after a run
// that ends inside a page, and below a new descriptor where its first FIEs
// go), never a byte that a frame or an entry holds. Every other byte of the
// gap keeps its old value, each descriptor's sector ends in zeros, the free
// clusters keep all their old bytes, and the frames read back whole.
TEST(StagedRunTest, WriterTouchesOnlyItsClustersAndZerosOnlyTheirGap) {
  MemCard card(64 * kMiB);
  ASSERT_EQ(0, card.MountAndFormat());
  SorvWork_t* wk = SorvWorkGet();
  ASSERT_NE(nullptr, wk);
  const uint32_t first = wk->wkAClusterFirst;  // the first data cluster until allocation moves it
  const uint64_t dataArea = SorvClusterAddr(wk, first);
  std::fill(card.bytes().begin() + static_cast<std::ptrdiff_t>(dataArea), card.bytes().end(), 0xA5);
  const SorvTime_t start = TestUtc(2026, 4, 2, 11, 0, 0);
  std::vector<TestFrame> frames(4000);
  for (size_t i = 0; i < frames.size(); ++i) {
    frames[i].head.PTS = start + i * 10000;
    frames[i].head.Type = i % 50 == 0 ? 1 : 2;
    frames[i].head.Attr = 1;
    frames[i].head.Len = i % 50 == 0 ? 70001 : 100 + TestMix(i) % 900;
    frames[i].data = TestPayload(i, frames[i].head.Len);
  }
  uint32_t h;
  ASSERT_EQ(0, SorvWriteStart(&h, 0, 32, 0, nullptr, 0));
  for (TestFrame& f : frames) {
    SorvFrameHead_t head = f.head;
    ASSERT_EQ(0, SorvWrite(h, &head, f.data.data(), nullptr, 0, 0));
  }
  ASSERT_EQ(0, SorvWriteStop(h));
  int clusters = 0, zeroed = 0;
  for (uint32_t c = first; c < wk->wkClusterCount; ++c) {
    const uint64_t base = SorvClusterAddr(wk, c);
    const uint64_t top = base + wk->wkClusterSize - kSectorSize;
    SorvCAE_t entry;
    ASSERT_TRUE(SorvCAERead(c, &entry));
    if (entry.caePrev == 0 && entry.caeNext == 0) {
      for (uint64_t i = base; i < top + kSectorSize; ++i)
        ASSERT_EQ(0xA5, card.bytes()[i]) << "cluster " << c << " (free) byte " << i - base;
      continue;
    }
    SorvDCD_t dcd;
    if (!SorvDCDRead(c, &dcd) || dcd.dcdMagic != kDcdMagic) continue;
    ++clusters;
    for (uint64_t i = top + sizeof(SorvDCD_t); i < top + kSectorSize; ++i)
      ASSERT_EQ(0, card.bytes()[i]) << "cluster " << c << " descriptor sector byte " << i - top;
    const uint64_t from = base + dcd.dcdDataSize;
    const uint64_t to = top - uint64_t{dcd.dcdFrameCount} * kFieSize;
    ASSERT_LE(from, to);
    for (uint64_t i = from; i < to; ++i) {
      const uint8_t b = card.bytes()[i];
      ASSERT_TRUE(b == 0xA5 || b == 0) << "cluster " << c << " byte " << i - base << " is " << int{b};
      zeroed += b == 0;
    }
  }
  EXPECT_GT(zeroed, 0);
  EXPECT_GT(clusters, 10);
  SorvSearchCond_t cond{};
  cond.scChanMask = 1;
  cond.scTimeRange = SorvTRange_t{start, start + 3600000000ull};
  cond.scDataAttr = 0x1F;
  int op;
  ASSERT_EQ(0, SorvOperateOpen(&op, &cond, 0, 16));
  SorvFrameHead_t head;
  size_t n = 0;
  std::vector<uint8_t> buf;
  while (SorvOperateReadHeadNext(op, 0, &head) == 0) {
    ASSERT_LT(n, frames.size());
    ASSERT_EQ(frames[n].head.PTS, head.PTS);
    buf.resize(head.Len);
    ASSERT_EQ(0, SorvOperateReadData(op, buf.data(), head.Len, 0));
    ASSERT_EQ(frames[n].data, buf) << "frame " << n;
    ++n;
  }
  EXPECT_EQ(frames.size(), n);
  SorvOperateClose(op);
}

TEST_F(TwoChannelTest, ReadsBackWhatWasWrittenAcrossHourAndMonth) {
  WriteUntil(~0ull);
  // Each channel filled several data clusters.
  EXPECT_GT(SorvUsedSize() / kClusterBytes, 16u);
  ASSERT_EQ(0, SorvWriteStop(0));
  ASSERT_EQ(0, SorvWriteStop(1));
  // Every held payload went back, once.
  std::vector<int> released = g_released;
  std::sort(released.begin(), released.end());
  ASSERT_EQ(streams_[1].size(), released.size());
  for (size_t i = 0; i < released.size(); ++i) ASSERT_EQ(static_cast<int>(i), released[i]);

  // Segments opened: two per channel (the hour cut), and two pictures.
  int opens = 0, closes = 0, pics = 0;
  for (auto& [op, info] : g_ops) {
    opens += op == SORV_OP_SEGMENT_OPEN;
    closes += op == SORV_OP_SEGMENT_CLOSE;
    pics += op == SORV_OP_PICTURE;
  }
  EXPECT_EQ(4, opens);
  EXPECT_EQ(2, closes);
  EXPECT_EQ(2, pics);

  for (int chan = 0; chan < 2; ++chan) {
    SCOPED_TRACE(chan);
    SorvSearchCond_t cond = Cond(1u << chan);
    int h;
    ASSERT_EQ(0, SorvOperateOpen(&h, &cond, chan == 0 ? 256 * 1024 : 0, 32));
    SorvFrameHead_t head;
    EXPECT_EQ(-1, SorvOperateReadHeadPrev(h, 0, &head));  // sought to the start
    size_t at = 0;
    ReadOn(h, chan, &at);
    EXPECT_EQ(streams_[chan].size(), at);
    EXPECT_EQ(-1, SorvOperateReadHeadNext(h, 0, &head));  // stays exhausted
    // Backward from the end, after exhaustion going forward.
    for (size_t i = streams_[chan].size(); i-- > 0;) {
      ASSERT_EQ(0, SorvOperateReadHeadPrev(h, 0, &head)) << i;
      ASSERT_EQ(streams_[chan][i].head.PTS, head.PTS);
    }
    EXPECT_EQ(-1, SorvOperateReadHeadPrev(h, 0, &head));

    // Seek to a frame's PTS continues with the frame after it, both sides of the cut.
    for (size_t i : {size_t{5}, streams_[chan].size() / 2, streams_[chan].size() - 2}) {
      ASSERT_EQ(0, SorvOperateSeekByTime(h, streams_[chan][i].head.PTS));
      ASSERT_EQ(0, SorvOperateReadHeadNext(h, 0, &head));
      EXPECT_EQ(streams_[chan][i + 1].head.PTS, head.PTS);
      ASSERT_EQ(0, SorvOperateSeekByTime(h, streams_[chan][i].head.PTS));
      ASSERT_EQ(0, SorvOperateReadHeadPrev(h, 0, &head));
      EXPECT_EQ(streams_[chan][i - 1].head.PTS, head.PTS);
    }
    // Key-only steps give exactly the key frames, both ways.
    std::vector<SorvTime_t> keys;
    for (auto& f : streams_[chan])
      if (f.head.Type == 1) keys.push_back(f.head.PTS);
    ASSERT_EQ(0, SorvOperateSeek(h, 1));
    for (SorvTime_t k : keys) {
      ASSERT_EQ(0, SorvOperateReadHeadNext(h, 1, &head));
      EXPECT_EQ(k, head.PTS);
    }
    EXPECT_EQ(-1, SorvOperateReadHeadNext(h, 1, &head));
    ASSERT_EQ(0, SorvOperateSeek(h, 2));
    EXPECT_EQ(-1, SorvOperateReadHeadNext(h, 1, &head));  // sought to the end
    for (size_t i = keys.size(); i-- > 0;) {
      ASSERT_EQ(0, SorvOperateReadHeadPrev(h, 1, &head));
      EXPECT_EQ(keys[i], head.PTS);
    }
    // Segment search: one before midnight, one after; the Ex forms agree.
    ASSERT_EQ(0, SorvOperateSeek(h, 1));
    SorvSegmentInfo_t si[2];
    ASSERT_EQ(0, SorvOperateSearchNext(h, &si[0]));
    ASSERT_EQ(0, SorvOperateSearchNext(h, &si[1]));
    SorvSegmentInfo_t extra;
    EXPECT_EQ(-1, SorvOperateSearchNext(h, &extra));
    EXPECT_EQ(streams_[chan].front().head.PTS, si[0].siTimeRange.start);
    EXPECT_LT(si[0].siTimeRange.end, TestUtc(2026, 2, 1, 0, 0, 0));
    EXPECT_GE(si[1].siTimeRange.start, TestUtc(2026, 2, 1, 0, 0, 0));
    EXPECT_EQ(streams_[chan].back().head.PTS, si[1].siTimeRange.end);
    EXPECT_NE(si[0].siPos.spTCluster, si[1].siPos.spTCluster);  // a new month
    EXPECT_EQ(1, si[0].siOverFlag);
    uint64_t bytes = 0;
    for (auto& f : streams_[chan]) bytes += f.head.Len + f.prefix.size();
    EXPECT_EQ(bytes, si[0].siDataSize + si[1].siDataSize);
    ASSERT_EQ(0, SorvOperateSeek(h, 2));
    SorvSegmentInfoEx_t ex;
    ASSERT_EQ(0, SorvOperateSearchPrevEx(h, &ex));
    EXPECT_EQ(si[1].siTimeRange.start, ex.siInfo.siTimeRange.start);
    EXPECT_EQ(0u, ex.siMark);
    ASSERT_EQ(0, SorvOperateSearchPrevEx(h, &ex));
    EXPECT_EQ(si[0].siTimeRange.start, ex.siInfo.siTimeRange.start);
    EXPECT_EQ(-1, SorvOperateSearchPrevEx(h, &ex));
    // A frame step after a segment search starts in that segment.
    ASSERT_EQ(0, SorvOperateSeek(h, 1));
    ASSERT_EQ(0, SorvOperateSearchNext(h, &extra));
    ASSERT_EQ(0, SorvOperateSearchNext(h, &extra));
    ASSERT_EQ(0, SorvOperateReadHeadNext(h, 0, &head));
    EXPECT_EQ(si[1].siTimeRange.start, head.PTS);
    EXPECT_EQ(0, SorvOperateClose(h));
  }

  // Pictures: type 1, one frame each, read through a segment handle.
  SorvSearchCond_t pc = Cond(1u << kPicChan, 1, 0xFC00);
  int h;
  ASSERT_EQ(0, SorvOperateOpen(&h, &pc, 0, 16));
  for (const TestFrame& p : pics_) {
    SorvSegmentInfo_t si;
    ASSERT_EQ(0, SorvOperateSearchNext(h, &si));
    EXPECT_EQ(p.head.PTS, si.siTimeRange.start);
    EXPECT_EQ(p.head.Len, si.siDataSize);
    EXPECT_EQ(1, si.siOverFlag);
    int sh;
    ASSERT_EQ(0, SorvOperateOpenBySegment(&sh, &si.siPos, 0, 16));
    SorvFrameHead_t head;
    ASSERT_EQ(0, SorvOperateReadHeadNext(sh, 0, &head));
    std::vector<uint8_t> buf(head.Len);
    ASSERT_EQ(0, SorvOperateReadData(sh, buf.data(), head.Len, 0));
    EXPECT_EQ(p.data, buf);
    EXPECT_EQ(-1, SorvOperateReadHeadNext(sh, 0, &head));
    SorvOperateClose(sh);
  }
  SorvOperateClose(h);
  // A condition naming two channels searches both but reads no frames.
  SorvSearchCond_t both = Cond(3);
  ASSERT_EQ(0, SorvOperateOpen(&h, &both, 0, 16));
  SorvFrameHead_t head;
  EXPECT_EQ(-1, SorvOperateReadHeadNext(h, 0, &head));
  int segs = 0;
  SorvSegmentInfo_t si;
  while (SorvOperateSearchNext(h, &si) == 0) ++segs;
  EXPECT_EQ(4, segs);
  SorvOperateClose(h);
}

TEST_F(TwoChannelTest, ReadsWhileTheWritersRun) {
  int h[2];
  size_t at[2] = {0, 0};
  SorvTime_t limits[] = {start_ + 2500000, TestUtc(2026, 1, 31, 23, 59, 59), TestUtc(2026, 2, 1, 0, 0, 4),
                         ~0ull};
  for (int chan = 0; chan < 2; ++chan) {
    SorvSearchCond_t cond = Cond(1u << chan);
    // Channel 1 is read through a data cache, which must not serve bytes
    // read before the writer put them on the card.
    ASSERT_EQ(0, SorvOperateOpen(&h[chan], &cond, chan == 1 ? 1u << 20 : 0, 16));
  }
  const int reloadsBefore = g_reload.calls;
  for (SorvTime_t limit : limits) {
    WriteUntil(limit);
    if (limit == ~0ull) {
      ASSERT_EQ(0, SorvWriteStop(0));
      ASSERT_EQ(0, SorvWriteStop(1));
    }
    for (int chan = 0; chan < 2; ++chan) {
      SCOPED_TRACE(chan);
      const size_t before = at[chan];
      ReadOn(h[chan], chan, &at[chan]);
      if (at[chan] > 0) {
        // Exhausted going forward: a seek to the last PTS read continues.
        ASSERT_EQ(0, SorvOperateSeekByTime(h[chan], streams_[chan][at[chan] - 1].head.PTS));
        ReadOn(h[chan], chan, &at[chan]);
      }
      EXPECT_GT(at[chan], before);
    }
  }
  EXPECT_EQ(streams_[0].size(), at[0]);
  EXPECT_EQ(streams_[1].size(), at[1]);
  EXPECT_GT(g_reload.calls, reloadsBefore);
  SorvOperateClose(h[0]);
  SorvOperateClose(h[1]);
}

// A handle that reads whole clusters ahead must not keep a cluster a writer
// still fills: frames added to it after the handle passed them by are read
// from the card, not from bytes read before they were written.
TEST(ReadAheadTest, AClusterTheWriterFillsIsReadAfresh) {
  MemCard card(64 * kMiB);
  ASSERT_EQ(0, card.MountAndFormat());
  const SorvTime_t t0 = TestUtc(2026, 3, 2, 0, 0, 0);
  uint32_t w;
  ASSERT_EQ(0, SorvWriteStart(&w, 0, 16, 0, nullptr, 0));
  int written = 0;
  auto write = [&](int n) {
    for (int end = written + n; written < end; ++written) {
      std::vector<uint8_t> data = TestPayload(static_cast<uint64_t>(written), 1000);
      SorvFrameHead_t head{t0 + uint64_t(written) * 40000, 1000, 1, static_cast<uint8_t>(written == 0 ? 1 : 2), {}};
      ASSERT_EQ(0, SorvWrite(w, &head, data.data(), nullptr, 0, 0));
    }
  };
  write(40);  // one cluster, open; entries of 32 frames on the card
  SorvSearchCond_t c{};
  c.scChanMask = 1;
  c.scTimeRange = SorvTRange_t{t0, t0 + 3600000000ull};
  c.scDataAttr = 1;
  int h;
  ASSERT_EQ(0, SorvOperateOpen(&h, &c, 4u << 20, 16));
  int read = 0;
  auto readOn = [&](int most) {
    SorvFrameHead_t head;
    for (int n = 0; n < most && SorvOperateReadHeadNext(h, 0, &head) == 0; ++n, ++read) {
      ASSERT_EQ(t0 + uint64_t(read) * 40000, head.PTS);
      const uint8_t* view = nullptr;
      ASSERT_EQ(0, SorvOperateReadDataView(h, &view, head.Len, 0));
      const std::vector<uint8_t> want = TestPayload(static_cast<uint64_t>(read), 1000);
      ASSERT_TRUE(std::equal(want.begin(), want.end(), view)) << "frame " << read;
    }
  };
  readOn(20);
  ASSERT_EQ(20, read);
  write(40);  // into the same cluster
  readOn(1000);
  EXPECT_GE(read, 64);
  SorvOperateClose(h);
  ASSERT_EQ(0, SorvWriteStop(w));
}

// A frame entry whose length the card overstates is read within the
// caller's buffer and the cluster, never beyond.
TEST(ReadDataBoundsTest, LengthsFromTheCardAreBounded) {
  MemCard card(64 * kMiB);
  ASSERT_EQ(0, card.MountAndFormat());
  uint32_t w;
  ASSERT_EQ(0, SorvWriteStart(&w, 0, 16, 0, nullptr, 0));
  const SorvTime_t t0 = TestUtc(2026, 3, 1, 0, 0, 0);
  std::vector<uint8_t> data = TestPayload(1, 3000);
  for (int i = 0; i < 3; ++i) {
    SorvFrameHead_t head{t0 + uint64_t(i) * 40000, 3000, 1, static_cast<uint8_t>(i == 0 ? 1 : 2), {}};
    ASSERT_EQ(0, SorvWrite(w, &head, data.data(), nullptr, 0, 0));
  }
  ASSERT_EQ(0, SorvWriteStop(w));
  // Find the D-cluster through a search, then overstate FIE 1's length on the image.
  SorvSearchCond_t c{};
  c.scChanMask = 1;
  c.scTimeRange = SorvTRange_t{t0, t0 + 1000000};
  c.scDataAttr = 1;
  int h;
  ASSERT_EQ(0, SorvOperateOpen(&h, &c, 4096, 16));
  SorvFrameHead_t head;
  ASSERT_EQ(0, SorvOperateReadHeadNext(h, 0, &head));
  SorvOperateClose(h);
  uint32_t d = 0;
  for (uint32_t cl = 1; cl < 64 * kMiB / kClusterBytes && !d; ++cl) {
    const uint8_t* dcd = &card.bytes()[(cl + 1) * kClusterBytes - 512];
    if (dcd[0] == 0x44 && dcd[1] == 0x43 && dcd[2] == 0x44 && dcd[3] == 0x08) d = cl;
  }
  ASSERT_NE(0u, d);
  uint8_t* fie1 = &card.bytes()[(d + 1) * kClusterBytes - 512 - 2 * 32];
  const uint32_t huge = 0xFFFFFFF0u;
  std::memcpy(fie1 + 8, &huge, 4);
  // Through a small cache, and through runs of whole clusters read at once.
  for (const uint32_t cache : {4096u, 4u << 20}) {
    SCOPED_TRACE(cache);
    ASSERT_EQ(0, SorvOperateOpen(&h, &c, cache, 16));
    ASSERT_EQ(0, SorvOperateReadHeadNext(h, 0, &head));
    ASSERT_EQ(0, SorvOperateReadHeadNext(h, 0, &head));
    EXPECT_EQ(huge, head.Len);
    std::vector<uint8_t> buf(100, 0xEE);
    const uint8_t* view = nullptr;
    EXPECT_EQ(-1, SorvOperateReadData(h, buf.data(), 100, 0));       // reaches past its cluster
    EXPECT_EQ(-1, SorvOperateReadDataView(h, &view, 100, 0));
    EXPECT_EQ(-2, SorvOperateReadData(h, buf.data(), 100, huge));    // offset past the frame
    ASSERT_EQ(0, SorvOperateReadHeadNext(h, 0, &head));
    EXPECT_EQ(-2, SorvOperateReadData(h, buf.data(), 100, 2950));    // past the end of the frame
    ASSERT_EQ(0, SorvOperateReadData(h, buf.data(), 50, 2950));
    EXPECT_TRUE(std::equal(buf.begin(), buf.begin() + 50, data.begin() + 2950));
    SorvOperateClose(h);
  }
}

}  // namespace
}  // namespace tavrin
