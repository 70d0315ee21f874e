// StallWatch: counting unchanged reports and the stalls in a row.
#include "client/main_window/stall_watch.h"

namespace tavrin {

StallWatch::Verdict StallWatch::Sample(int64_t receivedBytes) {
  const int64_t kBytes = receivedBytes / 1024;
  if (kBytes == lastKBytes_.load()) ++samples_;
  else samples_ = 0;
  lastKBytes_ = kBytes;
  if (samples_.load() <= kSampleLimit) return Verdict::kFlowing;
  const int episode = episodes_++;
  if (episode <= 1) {
    samples_ = 0;
    return Verdict::kRetry;
  }
  episodes_ = 0;
  return Verdict::kGiveUp;
}

}  // namespace tavrin
