#include "engine/frame_rate_limiter.h"

namespace tavrin::webrtc {

void FrameRateLimiter::SetMaxFramerate(uint32_t maxFramerate) {
  const int64_t period = maxFramerate == 0 ? 0 : 1000000 / static_cast<int64_t>(maxFramerate);
  if (period != periodUs_) started_ = false;
  periodUs_ = period;
}

bool FrameRateLimiter::Admit(int64_t captureMs) {
  if (periodUs_ == 0) return true;
  const int64_t nowUs = captureMs * 1000;
  if (!started_ || nowUs >= nextDueUs_ + periodUs_ || nowUs < nextDueUs_ - 2 * periodUs_) {
    // The first picture, one after a stall, or a clock that went back.
    started_ = true;
    nextDueUs_ = nowUs + periodUs_;
    return true;
  }
  if (nowUs < nextDueUs_ - periodUs_ / 4) return false;
  nextDueUs_ += periodUs_;
  return true;
}

}  // namespace tavrin::webrtc
