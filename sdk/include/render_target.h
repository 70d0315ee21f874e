// RenderTarget: where the SDK draws a video picture. It stands in for the
// window handle given to StartRenderLocalView / StartRenderRemoteView: the
// user interface's video control implements it, tests record what it gets.
#pragma once

#include <cstdint>

namespace tavrin {

// One decoded picture, 32-bit ARGB pixels (0xAARRGGBB in host order, the
// layout of SnapShot), rows of `stride` bytes. Valid during the call only.
struct RenderFrame {
  const uint8_t* pixels = nullptr;
  int32_t width = 0;
  int32_t height = 0;
  int32_t stride = 0;
  int64_t timestampMs = 0;
};

class RenderTarget {
 public:
  virtual ~RenderTarget() = default;
  // Called on an engine rendering thread for each picture to show; the
  // target copies what it keeps and returns quickly.
  virtual void DeliverFrame(const RenderFrame& frame) = 0;
  // The stream stopped rendering into this target.
  virtual void Clear() {}
};

// What the operations take where a window handle was given.
using RenderHandle = RenderTarget*;

}  // namespace tavrin
