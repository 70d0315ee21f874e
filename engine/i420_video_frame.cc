/*
 * Gives an I420 frame its three plane pointers and strides, either over one buffer of its own laid
 * out as Y, then U, then V, or over planes kept alive by an outside owner. CreateEmptyFrame and
 * CreateFrameOver check the layout with ValidLayout, reuse or replace buffer_, then record
 * pointers and strides through SetPlanes. CreateFrame builds a frame with tight strides through
 * CreateEmptyFrame and then copies rows in. Every failure goes through ResetSize, so a frame that
 * failed holds no buffer and reports zero size.
 */
#include "engine/i420_video_frame.h"

#include <cstring>

namespace tavrin::webrtc {

int I420VideoFrame::PlaneHeight(PlaneType plane) const {
  // Chroma rows round up: a height of 5 gives 3 rows for U and V.
  return plane == kYPlane ? height_ : (height_ + 1) / 2;
}

bool I420VideoFrame::ValidLayout(int width, int height, int strideY, int strideU, int strideV) {
  const int halfWidth = (width + 1) / 2;
  // Capping each stride at four times the largest dimension keeps the whole buffer at most 2^31
  // bytes (2^30 for Y, 2^29 each for U and V), which the size_t arithmetic below can hold.
  return width > 0 && height > 0 && width <= kMaxDimension && height <= kMaxDimension && strideY >= width &&
         strideU >= halfWidth && strideV >= halfWidth && strideY <= 4 * kMaxDimension &&
         strideU <= 4 * kMaxDimension && strideV <= 4 * kMaxDimension;
}

int I420VideoFrame::CreateEmptyFrame(int width, int height, int strideY, int strideU,
                                     int strideV) {
  if (!ValidLayout(width, height, strideY, strideU, strideV)) {
    ResetSize();
    return -1;
  }
  // The sizes are in size_t so stride times height cannot overflow int; 640x480 with tight strides
  // gives 307200 + 76800 + 76800 = 460800 bytes.
  const size_t halfHeight = (static_cast<size_t>(height) + 1) / 2;
  const size_t sizeY = static_cast<size_t>(strideY) * height;
  const size_t sizeU = static_cast<size_t>(strideU) * halfHeight;
  const size_t sizeV = static_cast<size_t>(strideV) * halfHeight;
  const size_t total = sizeY + sizeU + sizeV;
  // Reuse the buffer only when no other frame shares it (planes that live
  // elsewhere have no capacity, so they are never written).
  if (!buffer_ || buffer_.use_count() != 1 || buffer_->capacity < total) {
    // Replacing buffer_ drops only this frame's reference, so copies that share the old buffer
    // keep their pixels.
    auto fresh = std::make_shared<Buffer>();
    fresh->data.reset(new uint8_t[total]);
    fresh->capacity = total;
    buffer_ = std::move(fresh);
  }
  uint8_t* data = buffer_->data.get();
  // The planes follow each other with no gap: U starts sizeY bytes in, and V starts sizeY + sizeU
  // bytes in.
  SetPlanes(width, height, {data, strideY}, {data + sizeY, strideU}, {data + sizeY + sizeU, strideV});
  return 0;
}

int I420VideoFrame::CreateFrameOver(std::shared_ptr<const void> owner, const uint8_t* y, int strideY,
                                    const uint8_t* u, int strideU, const uint8_t* v, int strideV, int width,
                                    int height) {
  // Any rejection clears the frame, dropping whatever buffer it held before.
  if (!owner || !y || !u || !v || !ValidLayout(width, height, strideY, strideU, strideV)) {
    ResetSize();
    return -1;
  }
  // The new Buffer has no data and a capacity of 0 and carries only the owner, so every copy of
  // this frame keeps the owner alive, and a later CreateEmptyFrame allocates instead of writing
  // here.
  auto over = std::make_shared<Buffer>();
  over->owner = std::move(owner);
  buffer_ = std::move(over);
  // Read-only in use; the pointers are plain so buffer() serves both kinds.
  SetPlanes(width, height, {const_cast<uint8_t*>(y), strideY}, {const_cast<uint8_t*>(u), strideU},
            {const_cast<uint8_t*>(v), strideV});
  return 0;
}

void I420VideoFrame::SetPlanes(int width, int height, Plane y, Plane u, Plane v) {
  width_ = width;
  height_ = height;
  const Plane planes[kNumOfPlanes] = {y, u, v};
  for (int p = 0; p < kNumOfPlanes; ++p) {
    planes_[p] = planes[p].data;
    strides_[p] = planes[p].stride;
  }
}

int I420VideoFrame::CreateFrame(const uint8_t* y, int strideY, const uint8_t* u, int strideU,
                                const uint8_t* v, int strideV, int width, int height) {
  const int halfWidth = (width + 1) / 2;
  // The source strides are checked here because CreateEmptyFrame only sees the tight destination
  // strides; it still validates width and height.
  if (!y || !u || !v || strideY < width || strideU < halfWidth || strideV < halfWidth) {
    ResetSize();
    return -1;
  }
  if (CreateEmptyFrame(width, height, width, halfWidth, halfWidth) != 0) return -1;
  const uint8_t* src[kNumOfPlanes] = {y, u, v};
  const int srcStride[kNumOfPlanes] = {strideY, strideU, strideV};
  for (int p = 0; p < kNumOfPlanes; ++p) {
    const PlaneType plane = static_cast<PlaneType>(p);
    const int rowBytes = plane == kYPlane ? width : halfWidth;
    uint8_t* dst = buffer(plane);
    // Only rowBytes per row are copied, so any source padding beyond the width is never read.
    for (int row = 0; row < PlaneHeight(plane); ++row) {
      std::memcpy(dst + static_cast<size_t>(row) * strides_[p],
                  src[p] + static_cast<size_t>(row) * srcStride[p], rowBytes);
    }
  }
  return 0;
}

void I420VideoFrame::ResetSize() {
  // Dropping the reference frees the buffer only when no copy still holds it.
  buffer_.reset();
  width_ = height_ = 0;
  for (int p = 0; p < kNumOfPlanes; ++p) {
    strides_[p] = 0;
    planes_[p] = nullptr;
  }
}

uint8_t* I420VideoFrame::buffer(PlaneType plane) {
  // A zero-size frame gives null for every plane, and so does an out-of-range plane.
  if (!buffer_ || plane < kYPlane || plane >= kNumOfPlanes) return nullptr;
  return planes_[plane];
}

const uint8_t* I420VideoFrame::buffer(PlaneType plane) const {
  if (!buffer_ || plane < kYPlane || plane >= kNumOfPlanes) return nullptr;
  return planes_[plane];
}

int I420VideoFrame::stride(PlaneType plane) const {
  if (plane < kYPlane || plane >= kNumOfPlanes) return 0;
  return strides_[plane];
}

size_t I420VideoFrame::allocated_size(PlaneType plane) const {
  if (!buffer_ || plane < kYPlane || plane >= kNumOfPlanes) return 0;
  // With a U stride of 320 and a height of 480, U reports 320 x 240 = 76800 bytes; a frame over
  // outside planes reports its figure from the strides alone.
  return static_cast<size_t>(strides_[plane]) * PlaneHeight(plane);
}

}  // namespace tavrin::webrtc
