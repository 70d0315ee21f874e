// format_thread_test.cc: progress and stop of a running format, called from
// another thread as the export window does (also run under ThreadSanitizer).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "test_card.h"

namespace tavrin {
namespace {

TEST(FormatThreadTest, StopFromAnotherThreadEndsTheFormat) {
  MemCard card(16 * kMiB);
  ASSERT_EQ(SORV_ERR_INVALID, card.Mount());
  std::atomic<int> writes{0};
  std::atomic<bool> paused{false};
  std::atomic<bool> stopped{false};
  // The 2000th write (inside the data-area erase) waits until the other
  // thread has looked at the progress and asked for the stop.
  card.image()->onWrite = [&](uint64_t) {
    if (++writes != 2000) return;
    paused = true;
    for (int i = 0; i < 5000 && !stopped; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  };
  std::atomic<int> result{1};
  std::thread formatter([&] { result = SorvFormat(SORV_FORMAT_FULL_ERASE, 512, 745, 0); });
  int last = -1;
  while (!paused) {
    const int p = SorvFormatProgressGet();
    if (p >= 0) {
      EXPECT_GE(p, last);  // never goes back
      last = p;
    }
    std::this_thread::yield();
  }
  const int p = SorvFormatProgressGet();
  EXPECT_GE(p, 1);
  EXPECT_LT(p, 100);
  EXPECT_EQ(0, SorvFormatStop());
  stopped = true;
  formatter.join();
  EXPECT_EQ(SORV_ERR_FAIL, result.load());
  EXPECT_EQ(SORV_ERR_INVALID, SorvFSStatusGet());
  EXPECT_EQ(SORV_ERR_FAIL, SorvFormatProgressGet());
  card.image()->onWrite = nullptr;
}

}  // namespace
}  // namespace tavrin
