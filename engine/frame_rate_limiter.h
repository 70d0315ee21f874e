// Keeps the pictures handed to the encoder at the send codec's maximum
// frame rate whatever rate the capture device runs at: a capture of 30 a
// second under a codec of 10 encodes every third picture, so the stream,
// its recordings (whose header names the codec's rate) and the encoder's
// key-frame interval (counted in pictures) all run on real time.
//
// Pictures are let through on a grid of 1000 / rate ms kept from the first
// one, with a quarter of a period of slack, so capture times that wander a
// few milliseconds around the grid do not lose a picture each period; a
// gap of more than a period (a stalled capture) restarts the grid.
#pragma once

#include <cstdint>

namespace tavrin::webrtc {

class FrameRateLimiter {
 public:
  // `maxFramerate` 0: no limit.
  void SetMaxFramerate(uint32_t maxFramerate);
  // Whether the picture captured at `captureMs` is to be encoded.
  bool Admit(int64_t captureMs);

 private:
  int64_t periodUs_ = 0;
  int64_t nextDueUs_ = 0;
  bool started_ = false;
};

}  // namespace tavrin::webrtc
