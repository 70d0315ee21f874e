// Where the engine draws a render stream. The engine converts each frame to
// ARGB (bytes B, G, R, A per pixel, rows of stride bytes) and calls
// RenderFrame on the thread that decoded or captured it; the sink copies
// what it needs and returns quickly, and never calls back into the engine
// from there.
#pragma once
#include <cstdint>

namespace tavrin::webrtc {

struct VideoRenderImage {
  const uint8_t* argb = nullptr;
  int width = 0;
  int height = 0;
  int stride = 0;         // bytes per row
  uint32_t timestamp = 0; // RTP time stamp, 90 kHz
  int64_t renderTimeMs = 0;
};

class VideoRenderSink {
 public:
  virtual ~VideoRenderSink() = default;
  virtual void RenderFrame(int renderId, const VideoRenderImage& image) = 0;
};

}  // namespace tavrin::webrtc
