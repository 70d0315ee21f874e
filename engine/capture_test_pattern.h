// The test-pattern capture source's pictures: a moving colour pattern with
// the frame counter and a millisecond time burned in as two rows of 32
// black or white 16x16 blocks at the top left, which survive encoding and
// can be read back from a decoded I420 or rendered ARGB picture.
#pragma once
#include <cstdint>
#include "engine/i420_video_frame.h"

namespace tavrin::webrtc {

class CaptureTestPattern {
 public:
  static constexpr int kBlock = 16;
  static constexpr int kBits = 32;
  static constexpr int kMinWidth = kBlock * kBits;
  static constexpr int kMinHeight = kBlock * 2;

  // Fills `frame` (resized to width x height); `moving` false draws the same
  // picture for every counter value apart from the burned-in blocks.
  static bool Draw(I420VideoFrame& frame, int width, int height, uint32_t counter,
                   uint32_t timeMs, bool moving);
  // Reads the blocks back from luma; false when the picture is too small.
  static bool ReadI420(const I420VideoFrame& frame, uint32_t* counter, uint32_t* timeMs);
  // The same from ARGB (B, G, R, A bytes).
  static bool ReadArgb(const uint8_t* argb, int width, int height, int stride, uint32_t* counter,
                       uint32_t* timeMs);
};

}  // namespace tavrin::webrtc
