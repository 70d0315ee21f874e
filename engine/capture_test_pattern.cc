/*
 * Draws and reads back test-pattern pictures. Draw sizes an I420 frame with strides equal to the
 * plane widths and fills luma with a diagonal ramp and a bright box. It fills chroma with ramps,
 * then burns counter and timeMs in as two rows of 32 blocks, most significant bit leftmost, with
 * 235 for one and 16 for zero. ReadI420 and ReadArgb read the rows back through ReadRow, each
 * passing a sampler for its own layout.
 */
#include "engine/capture_test_pattern.h"

#include <cstring>

namespace tavrin::webrtc {

namespace {

// The block must lie inside the plane; Draw's minimum-size check ensures this for both rows.
void FillBlock(uint8_t* y, int stride, int x0, int y0, uint8_t value) {
  for (int row = 0; row < CaptureTestPattern::kBlock; ++row)
    std::memset(y + static_cast<size_t>(y0 + row) * static_cast<size_t>(stride) + x0, value,
                CaptureTestPattern::kBlock);
}

template <class Sample>
uint32_t ReadRow(int row, Sample sample) {
  uint32_t value = 0;
  for (int bit = 0; bit < CaptureTestPattern::kBits; ++bit) {
    // Samples the centre pixel of each block rather than an edge.
    const int cx = bit * CaptureTestPattern::kBlock + CaptureTestPattern::kBlock / 2;
    const int cy = row * CaptureTestPattern::kBlock + CaptureTestPattern::kBlock / 2;
    // 128 lies between the 16 and 235 written for zero and one.
    if (sample(cx, cy) > 128) value |= 1u << (CaptureTestPattern::kBits - 1 - bit);
  }
  return value;
}

}  // namespace

bool CaptureTestPattern::Draw(I420VideoFrame& frame, int width, int height, uint32_t counter,
                              uint32_t timeMs, bool moving) {
  if (width < kMinWidth || height < kMinHeight) return false;
  const int chromaWidth = (width + 1) / 2;
  if (frame.CreateEmptyFrame(width, height, width, chromaWidth, chromaWidth) != 0) return false;
  // Moving pictures shift by 4 per counter step; with `moving` false the shift is 0, so the
  // pattern does not change.
  const uint32_t shift = moving ? counter * 4 : 0;
  uint8_t* y = frame.buffer(kYPlane);
  for (int row = 0; row < height; ++row) {
    uint8_t* line = y + static_cast<size_t>(row) * static_cast<size_t>(width);
    for (int col = 0; col < width; ++col)
      line[col] = static_cast<uint8_t>(((static_cast<uint32_t>(col) + shift) * 2 + static_cast<uint32_t>(row)) & 0xFF);
  }
  // A bright box sweeping across the picture.
  const int box = height / 4;
  // Wraps the box within width - box, or 1 when the box is as wide as the picture. For example, at
  // 640x480 the box is 120, and counter 100 gives shift 400 and boxX = 800 % 520 = 280.
  const int boxX = static_cast<int>((shift * 2) % static_cast<uint32_t>(width - box > 0 ? width - box : 1));
  for (int row = height / 2; row < height / 2 + box && row < height; ++row)
    std::memset(y + static_cast<size_t>(row) * static_cast<size_t>(width) + boxX, 235,
                static_cast<size_t>(box));
  const int chromaHeight = (height + 1) / 2;
  uint8_t* u = frame.buffer(kUPlane);
  uint8_t* v = frame.buffer(kVPlane);
  for (int row = 0; row < chromaHeight; ++row) {
    for (int col = 0; col < chromaWidth; ++col) {
      u[static_cast<size_t>(row) * static_cast<size_t>(chromaWidth) + col] =
          static_cast<uint8_t>(64 + ((static_cast<uint32_t>(row) + shift) & 0x7F));
      v[static_cast<size_t>(row) * static_cast<size_t>(chromaWidth) + col] =
          static_cast<uint8_t>(64 + ((static_cast<uint32_t>(col) + shift) & 0x7F));
    }
  }
  // Neutral chroma under the blocks keeps them readable after conversion.
  for (int row = 0; row < kMinHeight / 2; ++row) {
    // Sets 128 over the top kMinHeight/2 chroma rows and kMinWidth/2 columns, the chroma lying
    // under both block rows.
    std::memset(u + static_cast<size_t>(row) * static_cast<size_t>(chromaWidth), 128, kMinWidth / 2);
    std::memset(v + static_cast<size_t>(row) * static_cast<size_t>(chromaWidth), 128, kMinWidth / 2);
  }
  for (int bit = 0; bit < kBits; ++bit) {
    const bool c = (counter >> (kBits - 1 - bit)) & 1;
    const bool t = (timeMs >> (kBits - 1 - bit)) & 1;
    FillBlock(y, width, bit * kBlock, 0, c ? 235 : 16);
    FillBlock(y, width, bit * kBlock, kBlock, t ? 235 : 16);
  }
  // The counter also becomes the frame's timestamp.
  frame.set_timestamp(counter);
  return true;
}

bool CaptureTestPattern::ReadI420(const I420VideoFrame& frame, uint32_t* counter, uint32_t* timeMs) {
  if (frame.IsZeroSize() || frame.width() < kMinWidth || frame.height() < kMinHeight) return false;
  const uint8_t* y = frame.buffer(kYPlane);
  const int stride = frame.stride(kYPlane);
  // Uses the frame's own luma stride, which may exceed its width.
  auto sample = [&](int x, int yy) { return y[static_cast<size_t>(yy) * static_cast<size_t>(stride) + x]; };
  if (counter != nullptr) *counter = ReadRow(0, sample);
  if (timeMs != nullptr) *timeMs = ReadRow(1, sample);
  return true;
}

bool CaptureTestPattern::ReadArgb(const uint8_t* argb, int width, int height, int stride,
                                  uint32_t* counter, uint32_t* timeMs) {
  if (argb == nullptr || width < kMinWidth || height < kMinHeight) return false;
  auto sample = [&](int x, int yy) {
    // Offset 1 in each 4-byte pixel is the G byte.
    return argb[static_cast<size_t>(yy) * static_cast<size_t>(stride) + static_cast<size_t>(x) * 4 + 1];
  };
  if (counter != nullptr) *counter = ReadRow(0, sample);
  if (timeMs != nullptr) *timeMs = ReadRow(1, sample);
  return true;
}

}  // namespace tavrin::webrtc
