// Motion measure of captured frames: the mean absolute luma difference to
// the previous frame divided by this frame's luma standard deviation, over
// the picture inside an 8-pixel border, on a column span that is a multiple
// of 16 and every row (every second from 704x576, every fourth from
// 1920x1080). The first frame after a size change measures 0; frames of 32
// pixels or less in either direction are not measured.
#pragma once
#include <cstdint>
#include <vector>
#include "engine/i420_video_frame.h"

namespace tavrin::webrtc {

struct VideoContentMetrics {
  float motion_magnitude = 0.0f;
  float spatial_pred_err = 0.0f;
  float spatial_pred_err_h = 0.0f;
  float spatial_pred_err_v = 0.0f;
};

class MotionDetector {
 public:
  static constexpr int kBorder = 8;
  static constexpr int kMinDimension = 32;

  // 0 with `metrics` filled, or -1 (metrics untouched) for a frame that
  // cannot be measured.
  int GetMotionMetrics(const I420VideoFrame& frame, VideoContentMetrics* metrics);

 private:
  int width_ = 0;
  int height_ = 0;
  bool firstFrame_ = true;
  std::vector<uint8_t> previousLuma_;
};

}  // namespace tavrin::webrtc
