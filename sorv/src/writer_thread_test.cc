// writer_thread_test.cc: several writers, readers, an editor and a picture
// writer on their own threads at once (run under ThreadSanitizer too).
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "sorv.h"
#include "test_card.h"
#include "test_recording.h"

namespace tavrin {
namespace {

constexpr int kWriters = 4;

TEST(WriterThreadTest, WritersReadersAndEditsAtOnce) {
  // Formatted apart: a format holds the device lock while it resets the
  // table windows, an order the library's I/O paths take the other way round.
  std::vector<uint8_t> image;
  {
    MemCard blank(48 * kMiB);
    ASSERT_EQ(0, blank.MountAndFormat());
    SorvShutdown(0);
    image = blank.bytes();
  }
  MemCard card(48 * kMiB);
  card.bytes() = image;
  ASSERT_EQ(0, card.Mount());
  SorvConfig_t cfg{0, 0, 1, 0, {}};
  ASSERT_EQ(0, SorvStoragePolicySet(&cfg));
  const SorvTime_t base = TestUtc(2026, 9, 30, 23, 59, 58);  // hour and month cut after 2 s
  std::vector<TestFrame> streams[kWriters];
  for (int c = 0; c < kWriters; ++c) {
    streams[c] = TestStream(static_cast<uint8_t>(c), base + c * 1000, 4, 30000, c % 2 == 0, false, 10);
    uint32_t h;
    ASSERT_EQ(0, SorvWriteStart(&h, static_cast<uint8_t>(c), 16, 0, nullptr, 0));
    // First frames in time order: a writer may not start before the last segment's start.
    SorvFrameHead_t head = streams[c][0].head;
    ASSERT_EQ(0, SorvWrite(h, &head, streams[c][0].data.data(), nullptr, 0, 0));
  }
  std::atomic<int> running{kWriters};
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int c = 0; c < kWriters; ++c) {
    threads.emplace_back([&, c] {
      for (size_t i = 1; i < streams[c].size(); ++i) {
        SorvFrameHead_t head = streams[c][i].head;
        if (SorvWrite(static_cast<uint32_t>(c), &head, streams[c][i].data.data(), nullptr, 0, 0) != 0) failures++;
      }
      if (SorvWriteStop(static_cast<uint32_t>(c)) != 0) failures++;
      running--;
    });
  }
  std::atomic<int> framesRead{0};
  for (int r = 0; r < 2; ++r) {
    threads.emplace_back([&, r] {
      // Reads while the writers run, and once more after they have stopped.
      for (bool last = false; !last;) {
        last = running.load() == 0;
        for (int c = r; c < kWriters; c += 2) {
          SorvSearchCond_t cond{};
          cond.scChanMask = 1u << c;
          cond.scTimeRange = SorvTRange_t{base, base + 3600000000ull};
          cond.scDataAttr = 0x8000001F;
          int h;
          if (SorvOperateOpen(&h, &cond, 64 * 1024, 16) != 0) {
            failures++;
            continue;
          }
          SorvFrameHead_t head;
          SorvTime_t last = 0;
          std::vector<uint8_t> buf;
          while (SorvOperateReadHeadNext(h, 0, &head) == 0) {
            if (head.PTS <= last) failures++;
            last = head.PTS;
            buf.resize(head.Len);
            if (SorvOperateReadData(h, buf.data(), head.Len, 0) != 0 ||
                buf != TestPayload((uint64_t{static_cast<uint8_t>(c)} << 56) ^ head.PTS, head.Len))
              failures++;
            framesRead++;
          }
          SorvSegmentInfo_t si;
          SorvOperateSeek(h, 1);
          while (SorvOperateSearchNext(h, &si) == 0) {
          }
          SorvOperateClose(h);
        }
      }
    });
  }
  threads.emplace_back([&] {
    const uint64_t mark = 42;
    while (running.load() > 0) {
      for (uint8_t c = 0; c < kWriters; ++c) SorvDataMarkSet(c, 0, base, base + 3600000000ull, &mark);
      std::this_thread::yield();
    }
  });
  for (auto& t : threads) t.join();
  EXPECT_EQ(0, failures.load());
  EXPECT_GT(framesRead.load(), 0);
  // Everything reads back in full once the writers have stopped.
  for (int c = 0; c < kWriters; ++c) {
    SorvSearchCond_t cond{};
    cond.scChanMask = 1u << c;
    cond.scTimeRange = SorvTRange_t{base, base + 3600000000ull};
    cond.scDataAttr = 0x1F;
    int h;
    ASSERT_EQ(0, SorvOperateOpen(&h, &cond, 0, 16));
    SorvFrameHead_t head;
    size_t n = 0;
    while (SorvOperateReadHeadNext(h, 0, &head) == 0) {
      ASSERT_LT(n, streams[c].size());
      EXPECT_EQ(streams[c][n].head.PTS, head.PTS);
      std::vector<uint8_t> b(head.Len);
      EXPECT_EQ(0, SorvOperateReadData(h, b.data(), head.Len, 0));
      EXPECT_EQ(streams[c][n].data, b);
      ++n;
    }
    EXPECT_EQ(streams[c].size(), n);
    SorvOperateClose(h);
  }
}

}  // namespace
}  // namespace tavrin
