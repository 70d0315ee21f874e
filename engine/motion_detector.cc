/*
 * Measures frame-to-frame luma motion. Each call compares the Y plane against a packed copy of the
 * previous frame's luma. It then stores the current frame as the next reference. A change of size
 * discards that reference, so the next measurement starts over.
 */
#include "engine/motion_detector.h"

#include <cmath>
#include <cstring>

namespace tavrin::webrtc {

int MotionDetector::GetMotionMetrics(const I420VideoFrame& frame, VideoContentMetrics* metrics) {
  if (metrics == nullptr || frame.IsZeroSize()) return -1;
  const int width = frame.width();
  const int height = frame.height();
  if (width <= kMinDimension || height <= kMinDimension) return -1;
  // After a size change the old reference cannot be compared. The buffer is resized and the
  // first-frame flag is set, so this call only stores the frame.
  if (width != width_ || height != height_) {
    width_ = width;
    height_ = height;
    firstFrame_ = true;
    // The copy holds rows of exactly `width` bytes, without the frame's stride.
    previousLuma_.assign(static_cast<size_t>(width) * static_cast<size_t>(height), 0);
  }
  const uint8_t* y = frame.buffer(kYPlane);
  const int stride = frame.stride(kYPlane);
  // For example, width 100 gives (100 - 16) / 16 * 16 = 80 columns, which are columns 8 to 87.
  const int columns = ((width - 2 * kBorder) / 16) * 16;
  int rowStep = 1;
  if (width >= 1920 && height >= 1080) {
    rowStep = 4;
  } else if (width >= 704 && height >= 576) {
    rowStep = 2;
  }
  VideoContentMetrics result;
  if (!firstFrame_) {
    uint64_t diffSum = 0;
    uint64_t sum = 0;
    uint64_t sumSquares = 0;
    uint64_t count = 0;
    for (int row = kBorder; row < height - kBorder; row += rowStep) {
      const uint8_t* cur = y + static_cast<size_t>(row) * static_cast<size_t>(stride);
      // The previous row is indexed by `width` because the copy below packs rows that way.
      const uint8_t* prev = previousLuma_.data() + static_cast<size_t>(row) * static_cast<size_t>(width);
      for (int col = kBorder; col < kBorder + columns; ++col) {
        const int a = cur[col];
        diffSum += static_cast<uint64_t>(std::abs(a - prev[col]));
        sum += static_cast<uint64_t>(a);
        sumSquares += static_cast<uint64_t>(a * a);
        ++count;
      }
    }
    // A zero difference sum leaves motion_magnitude at 0, and so does a flat picture with no
    // variance.
    if (count > 0 && diffSum > 0) {
      const double n = static_cast<double>(count);
      const double mean = static_cast<double>(sum) / n;
      // This is the population variance, E[a²] minus the squared mean, taken over the sampled
      // pixels only.
      const double variance = static_cast<double>(sumSquares) / n - mean * mean;
      if (variance > 0.0)
        result.motion_magnitude =
            static_cast<float>((static_cast<double>(diffSum) / n) / std::sqrt(variance));
    }
  }
  // The whole frame, borders and skipped rows included, is copied, so any later step or column
  // span finds its reference.
  for (int row = 0; row < height; ++row)
    std::memcpy(previousLuma_.data() + static_cast<size_t>(row) * static_cast<size_t>(width),
                y + static_cast<size_t>(row) * static_cast<size_t>(stride), static_cast<size_t>(width));
  firstFrame_ = false;
  *metrics = result;
  return 0;
}

}  // namespace tavrin::webrtc
