// format_thread_test.cc: progress and stop of a running format, called from
// another thread as the export window does (also run under ThreadSanitizer).
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "test_card.h"

namespace tavrin {
namespace {

TEST(FormatThreadTest, StopFromAnotherThreadEndsTheFormat) {
  MemCard card(16 * kMiB);
  ASSERT_EQ(SORV_ERR_INVALID, card.Mount());
  std::atomic<bool> done{false};
  std::atomic<int> result{1};
  std::thread formatter([&] {
    result = SorvFormat(SORV_FORMAT_FULL_ERASE, 512, 745, 0);
    done = true;
  });
  int seen = -1;
  while (!done && seen < 10) {
    const int p = SorvFormatProgressGet();
    if (p >= 0) {
      EXPECT_GE(p, seen);  // never goes back
      seen = p;
    }
    std::this_thread::yield();
  }
  EXPECT_EQ(0, SorvFormatStop());
  formatter.join();
  if (seen >= 10) {
    EXPECT_EQ(SORV_ERR_FAIL, result.load());
    EXPECT_EQ(SORV_ERR_INVALID, SorvFSStatusGet());
  } else {
    EXPECT_EQ(0, result.load());  // finished before the poller saw 10 %
  }
  EXPECT_EQ(SORV_ERR_FAIL, SorvFormatProgressGet());
}

}  // namespace
}  // namespace tavrin
