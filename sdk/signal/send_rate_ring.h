// SendRateRing: the send-rate limit of the signalling connection, at most
// 200 accepted messages in any 1000 ms. It keeps the ticks of the last 200
// accepted sends; ticks are 32-bit milliseconds and compared wrap-safe.
#pragma once

#include <array>
#include <cstdint>

namespace tavrin {

class SendRateRing {
 public:
  static constexpr int kSize = 200;
  static constexpr int32_t kWindowMs = 1000;

  // Accepts (and records `now`) unless the oldest of the last 200 accepted
  // sends lies less than 1000 ms before `now`. A refusal records nothing.
  bool Check(uint32_t now);
  // Milliseconds from `now` until Check would accept (0: at once).
  int32_t WaitMs(uint32_t now) const;

 private:
  std::array<uint32_t, kSize> sendTimes_{};
  int sendFirst_ = 0;
  int sendLast_ = -1;
};

}  // namespace tavrin
