// The send-rate ring.
#include "sdk/signal/send_rate_ring.h"

#include "base/clock.h"

namespace tavrin {

bool SendRateRing::Check(uint32_t now) {
  // The ring is full once sendLast_ sits just behind sendFirst_; the -1 test is needed because an
  // empty ring also gives (-1 + 1) % 200 == 0 == sendFirst_.
  if (sendLast_ != -1 && sendFirst_ == (sendLast_ + 1) % kSize) {
    if (rtc::TimeDiff32(now, sendTimes_[sendFirst_]) < kWindowMs) return false;
    // Full and old enough: the new tick overwrites the oldest slot, and both ends advance
    // together.
    sendLast_ = (sendLast_ + 1) % kSize;
    sendFirst_ = (sendFirst_ + 1) % kSize;
    sendTimes_[sendLast_] = now;
    return true;
  }
  // Not yet full: append only, so sendFirst_ stays at 0 until 200 sends are held.
  sendLast_ = (sendLast_ + 1) % kSize;
  sendTimes_[sendLast_] = now;
  return true;
}

int32_t SendRateRing::WaitMs(uint32_t now) const {
  if (sendLast_ == -1 || sendFirst_ != (sendLast_ + 1) % kSize) return 0;
  const int32_t age = rtc::TimeDiff32(now, sendTimes_[sendFirst_]);
  // For example, an oldest tick 300 ms old gives 700.
  return age >= kWindowMs ? 0 : kWindowMs - age;
}

}  // namespace tavrin
