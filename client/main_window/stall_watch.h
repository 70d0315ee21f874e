// StallWatch: the live view's stall watchdog over the RTCP reports. A view
// whose received kilobytes stay the same for more than eight reports in a
// row has stalled: the first two stalls in a row ask for a retry, the third
// gives up (the user is told) and the count starts again. Fed on the SDK's
// thread; its counters are atomic so a report on another thread is safe.
#pragma once

#include <atomic>
#include <cstdint>

namespace tavrin {

class StallWatch {
 public:
  enum class Verdict { kFlowing, kRetry, kGiveUp };
  static constexpr int kSampleLimit = 8;

  Verdict Sample(int64_t receivedBytes);

 private:
  std::atomic<int> samples_{0};
  std::atomic<int> episodes_{0};
  std::atomic<int64_t> lastKBytes_{0};
};

}  // namespace tavrin
