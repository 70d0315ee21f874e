// RenderTargetSink: the engine's render sink for one RenderTarget. It hands
// each ARGB picture on as a RenderFrame, on the engine's render thread.
#pragma once

#include "engine/video_render_sink.h"
#include "sdk/include/render_target.h"

namespace tavrin {

class RenderTargetSink : public webrtc::VideoRenderSink {
 public:
  explicit RenderTargetSink(RenderTarget* target) : target_(target) {}
  RenderTarget* target() const { return target_; }

  void RenderFrame(int /*renderId*/, const webrtc::VideoRenderImage& image) override {
    tavrin::RenderFrame frame;
    frame.pixels = image.argb;
    frame.width = image.width;
    frame.height = image.height;
    frame.stride = image.stride;
    frame.timestampMs = image.renderTimeMs;
    target_->DeliverFrame(frame);
  }

 private:
  RenderTarget* const target_;
};

}  // namespace tavrin
