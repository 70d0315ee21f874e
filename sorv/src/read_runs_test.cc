// read_runs_test.cc: records of many clusters side by side read through
// frame views by handles that read ahead: every view holds its frame's bytes
// through the next frame's read, clusters with unused space between payloads
// and entries read back whole, a seek mid-record leaves nothing stale
// behind, and the device is asked for the clusters ahead of the walk before
// they are read, unless the card's bytes are in memory already.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <mutex>
#include <utility>
#include <vector>

#include "disk_format.h"
#include "read_ahead.h"
#include "sorv.h"
#include "test_card.h"
#include "test_recording.h"

namespace tavrin {
namespace {

class ReadRunsTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(0, card_.MountAndFormat()); }

  // Alternate frames of 70-90 KB and a few KB: about 55 clusters.
  void RecordMixedFrames() { Record(TestStream(0, start_, 20, 90001, false, false, 2)); }

  void Record(std::vector<TestFrame> frames) {
    stream_ = std::move(frames);
    ASSERT_EQ(0, RecordTestStream(0, stream_));
  }

  int Open(uint32_t dataLen) {
    SorvSearchCond_t cond{};
    cond.scChanMask = 1;
    cond.scTimeRange = SorvTRange_t{start_, start_ + 3600000000ull};
    cond.scDataAttr = 0x1F;
    int h = -1;
    EXPECT_EQ(0, SorvOperateOpen(&h, &cond, dataLen, 256));
    return h;
  }

  // Reads up to `most` frames on from frame `n` through views; checks each
  // and the one before it after the next read. Returns the frames read.
  size_t ReadOn(int h, size_t n, size_t most) {
    const uint8_t* previous = nullptr;
    size_t read = 0;
    SorvFrameHead_t head;
    while (read < most && SorvOperateReadHeadNext(h, 0, &head) == 0) {
      if (n >= stream_.size()) {
        ADD_FAILURE() << "more frames than written";
        break;
      }
      EXPECT_EQ(stream_[n].head.PTS, head.PTS);
      const uint8_t* view = nullptr;
      if (SorvOperateReadDataView(h, &view, head.Len, 0) != 0) {
        ADD_FAILURE() << "no view of frame " << n;
        break;
      }
      if (previous != nullptr) {
        const std::vector<uint8_t>& before = stream_[n - 1].data;
        EXPECT_TRUE(std::equal(before.begin(), before.end(), previous)) << "frame " << n - 1 << " after the next read";
      }
      EXPECT_TRUE(std::equal(stream_[n].data.begin(), stream_[n].data.end(), view)) << "frame " << n;
      previous = view;
      ++n;
      ++read;
    }
    return read;
  }

  // The reads and read-ahead hints the card sees, in order.
  struct Access {
    uint64_t offset;
    size_t len;
    bool hint;
  };
  void WatchAccesses() {
    card_.image()->onRead = [this](uint64_t offset, size_t len, bool hint) {
      std::lock_guard<std::mutex> g(accessLock_);
      accesses_.push_back({offset, len, hint});
    };
  }
  void TearDown() override { card_.image()->onRead = nullptr; }
  // Those seen since the last call.
  std::vector<Access> TakeAccesses() {
    std::lock_guard<std::mutex> g(accessLock_);
    return std::exchange(accesses_, {});
  }
  // Reads the whole record from its start through a handle of dataLen.
  std::vector<Access> WalkWholeRecord(uint32_t dataLen) {
    TakeAccesses();
    const int h = Open(dataLen);
    EXPECT_EQ(stream_.size(), ReadOn(h, 0, stream_.size()));
    SorvOperateClose(h);
    return TakeAccesses();
  }
  static bool AskedBefore(const std::vector<std::pair<uint64_t, uint64_t>>& asked, const Access& a) {
    return std::any_of(asked.begin(), asked.end(),
                       [&](const auto& r) { return a.offset >= r.first && a.offset + a.len <= r.second; });
  }

  MemCard card_{64 * kMiB};
  std::mutex accessLock_;
  std::vector<Access> accesses_;
  const SorvTime_t start_ = TestUtc(2026, 5, 4, 10, 0, 0);
  std::vector<TestFrame> stream_;
};

// Look-ahead of two clusters and of the most a handle asks for.
TEST_F(ReadRunsTest, EveryViewHoldsItsFrameThroughTheNextRead) {
  RecordMixedFrames();
  for (const uint32_t dataLen : {1u << 20, 4u << 20}) {
    SCOPED_TRACE(dataLen);
    const int h = Open(dataLen);
    EXPECT_EQ(stream_.size(), ReadOn(h, 0, stream_.size()));
    SorvOperateClose(h);
  }
}

// Frames of 100,000 bytes leave about a fifth of each cluster unused
// between payloads and frame entries, which runs skip: the frames read
// back whole all the same.
TEST_F(ReadRunsTest, ClustersWithUnusedSpaceReadBackWhole) {
  std::vector<TestFrame> frames;
  for (uint32_t n = 0; n < 150; ++n) {
    TestFrame f;
    f.head = SorvFrameHead_t{start_ + uint64_t{n} * 40000, 100000, 1, static_cast<uint8_t>(n % 10 == 0 ? 1 : 2), {}};
    f.data = TestPayload(n, 100000);
    frames.push_back(std::move(f));
  }
  Record(std::move(frames));
  const int h = Open(4u << 20);
  EXPECT_EQ(stream_.size(), ReadOn(h, 0, stream_.size()));
  SorvOperateClose(h);
}

// Seeks back and forth in the middle of a record: the frames after each
// seek are the record's own, not bytes of runs read before it.
TEST_F(ReadRunsTest, SeeksMidRecordReadTheRecordsOwnFrames) {
  RecordMixedFrames();
  const int h = Open(1u << 20);
  const size_t first = ReadOn(h, 0, 101);
  ASSERT_EQ(101u, first);
  ASSERT_EQ(0, SorvOperateSeekByTime(h, stream_[10].head.PTS - 1));
  EXPECT_EQ(stream_.size() - 10, ReadOn(h, 10, stream_.size()));
  ASSERT_EQ(0, SorvOperateSeekByTime(h, stream_[200].head.PTS - 1));
  EXPECT_EQ(51u, ReadOn(h, 200, 51));
  EXPECT_EQ(0, SorvOperateClose(h));
}

// A walk through a record whose clusters lie mostly side by side: every
// payload read of a cluster that follows the one read before it on the card
// was asked of the device before (so a card reader streams while frames are
// copied a cluster at a time), no byte is asked for twice, and the asks run
// at most the look-ahead in front of the reads. A handle with room for one
// cluster asks for nothing.
TEST_F(ReadRunsTest, ForwardWalkAsksForTheClustersAheadOfItsReads) {
  RecordMixedFrames();
  WatchAccesses();
  for (const uint32_t dataLen : {kClusterBytes, 4u << 20}) {
    SCOPED_TRACE(dataLen);
    std::vector<std::pair<uint64_t, uint64_t>> asked;  // [from, to) in order
    size_t payloads = 0, followers = 0;
    uint64_t previous = 0;  // cluster of the payload read before
    for (const Access& a : WalkWholeRecord(dataLen)) {
      if (a.hint) {
        if (!asked.empty()) EXPECT_GE(a.offset, asked.back().second) << "asked twice";
        asked.push_back({a.offset, a.offset + a.len});
        continue;
      }
      if (!asked.empty()) EXPECT_LE(asked.back().second, a.offset + a.len + kReadAheadMaxBytes + kClusterBytes);
      // Payload fills are the reads of 64 KiB and more (frames of 70-90 KB).
      if (a.len < (64u << 10)) continue;
      ++payloads;
      const uint64_t cluster = a.offset / kClusterBytes;
      const bool follows = cluster == previous + 1;
      previous = cluster;
      if (!follows || dataLen == kClusterBytes) continue;
      ++followers;
      EXPECT_TRUE(AskedBefore(asked, a)) << "payload at " << a.offset << " read without being asked for";
    }
    EXPECT_GT(payloads, 40u);
    if (dataLen == kClusterBytes) {
      EXPECT_TRUE(asked.empty());
    } else {
      EXPECT_GT(followers, payloads / 2);
    }
  }
}

// A forward walk reads a cluster's descriptor and its first frame entries,
// which lie side by side at the cluster's end, in one read: one read of each
// cluster's end besides its payloads.
TEST_F(ReadRunsTest, ForwardWalkReadsDescriptorAndEntriesTogether) {
  RecordMixedFrames();
  WatchAccesses();
  std::map<uint64_t, std::vector<uint64_t>> endReads;  // by cluster: where each read of its end began
  std::map<uint64_t, int> payloadReads;
  for (const Access& a : WalkWholeRecord(4u << 20)) {
    if (a.hint) continue;
    const uint64_t cluster = a.offset / kClusterBytes;
    if (a.len >= (64u << 10)) {
      ++payloadReads[cluster];
    } else if (a.offset + a.len == (cluster + 1) * kClusterBytes) {
      endReads[cluster].push_back(a.offset);
    }
  }
  ASSERT_GT(payloadReads.size(), 40u);
  for (const auto& [cluster, reads] : payloadReads) {
    const std::vector<uint64_t>& ends = endReads[cluster];
    ASSERT_EQ(1u, ends.size()) << "cluster " << cluster;
    EXPECT_LE(ends[0] + kSectorSize + 16 * kFieSize, (cluster + 1) * kClusterBytes)
        << "cluster " << cluster << ": descriptor read without the entries below it";
  }
}

// A walk over a card whose bytes are in memory asks for nothing ahead (the
// hints would only cost), and every frame reads back; where the card's
// bytes stop being in memory mid-record, the first payload read that has
// to wait turns the asking on: every later payload of a cluster that
// follows the one before was asked for first.
TEST_F(ReadRunsTest, WalkInMemoryAsksForNothingUntilAReadWaits) {
  RecordMixedFrames();
  WatchAccesses();
  const uint64_t cardBytes = card_.image()->bytes.size();
  for (const bool wholeCard : {true, false}) {
    SCOPED_TRACE(wholeCard ? "whole card in memory" : "half the record in memory");
    // The record lies in the card's first clusters side by side.
    const uint64_t cachedTo = wholeCard ? cardBytes : 25 * uint64_t{kClusterBytes};
    card_.image()->cachedTo = cachedTo;
    size_t hints = 0, waitedFollowers = 0;
    bool waited = false;
    uint64_t previous = 0;
    std::vector<std::pair<uint64_t, uint64_t>> asked;  // [from, to)
    for (const Access& a : WalkWholeRecord(4u << 20)) {
      if (a.hint) {
        ++hints;
        EXPECT_TRUE(waited) << "asked for " << a.offset << " while every read found its bytes in memory";
        asked.push_back({a.offset, a.offset + a.len});
        continue;
      }
      if (a.len < (64u << 10)) continue;  // descriptors and frame entries
      const uint64_t cluster = a.offset / kClusterBytes;
      const bool follows = cluster == previous + 1;
      previous = cluster;
      if (a.offset + a.len > cachedTo) {
        if (waited && follows) {
          ++waitedFollowers;
          EXPECT_TRUE(AskedBefore(asked, a)) << "payload at " << a.offset << " read without being asked for";
        }
        waited = true;
      }
    }
    if (wholeCard) {
      EXPECT_EQ(0u, hints);
    } else {
      EXPECT_TRUE(waited);
      EXPECT_GT(waitedFollowers, 10u);
    }
  }
  card_.image()->cachedTo = 0;
}

}  // namespace
}  // namespace tavrin
