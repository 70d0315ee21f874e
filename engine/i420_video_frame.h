// A video picture in I420 (Y plane, then U and V at half width and height,
// rounded up) with its time stamps. Copies share the pixel buffer (it is
// reference-counted); a writer that may not own the buffer alone calls
// CreateEmptyFrame, which reuses the buffer only when nobody else holds it.
// A frame of zero size holds no buffer.
// A frame may also show planes that live elsewhere (a decoder's picture),
// kept alive by an owner that every copy holds: such a frame is read-only,
// and CreateEmptyFrame on it always takes a buffer of its own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace tavrin::webrtc {

enum PlaneType {
  kYPlane = 0,
  kUPlane = 1,
  kVPlane = 2,
  kNumOfPlanes = 3,
};

class I420VideoFrame {
 public:
  // Largest width or height a frame accepts.
  static constexpr int kMaxDimension = 16384;

  I420VideoFrame() = default;

  // Sizes the frame for `width` x `height` with the given strides (at least
  // width and (width + 1) / 2). The pixels are left as they were: write them
  // through buffer(). Returns 0, or -1 for a bad size (the frame then holds
  // nothing).
  int CreateEmptyFrame(int width, int height, int strideY, int strideU, int strideV);

  // Copies three planes with their own strides into a frame of tight
  // strides (width, (width + 1) / 2). 0 or -1 as above.
  int CreateFrame(const uint8_t* y, int strideY, const uint8_t* u, int strideU,
                  const uint8_t* v, int strideV, int width, int height);

  // Shows the three planes, owned by `owner`, without copying them: the
  // planes stay valid as long as this frame or a copy of it holds `owner`.
  // Their pixels must not change while held. 0 or -1 as above.
  int CreateFrameOver(std::shared_ptr<const void> owner, const uint8_t* y, int strideY, const uint8_t* u,
                      int strideU, const uint8_t* v, int strideV, int width, int height);
  // Drops the buffer reference; the frame becomes zero-size.
  void ResetSize();
  bool IsZeroSize() const { return buffer_ == nullptr; }

  uint8_t* buffer(PlaneType plane);
  const uint8_t* buffer(PlaneType plane) const;
  int stride(PlaneType plane) const;
  // Bytes of the plane: stride x plane height.
  size_t allocated_size(PlaneType plane) const;
  int width() const { return width_; }
  int height() const { return height_; }

  void set_timestamp(uint32_t timestamp) { timestamp_ = timestamp; }
  uint32_t timestamp() const { return timestamp_; }
  void set_ntp_time_ms(int64_t ms) { ntpTimeMs_ = ms; }
  int64_t ntp_time_ms() const { return ntpTimeMs_; }
  void set_render_time_ms(int64_t ms) { renderTimeMs_ = ms; }
  int64_t render_time_ms() const { return renderTimeMs_; }

 private:
  struct Buffer {
    std::unique_ptr<uint8_t[]> data;
    size_t capacity = 0;                 // 0 for planes that live elsewhere
    std::shared_ptr<const void> owner;   // what keeps those alive
  };
  struct Plane {
    uint8_t* data;
    int stride;
  };
  void SetPlanes(int width, int height, Plane y, Plane u, Plane v);
  // Checks a size and strides as CreateEmptyFrame takes them.
  static bool ValidLayout(int width, int height, int strideY, int strideU, int strideV);
  int PlaneHeight(PlaneType plane) const;

  std::shared_ptr<Buffer> buffer_;
  int width_ = 0;
  int height_ = 0;
  int strides_[kNumOfPlanes] = {0, 0, 0};
  uint8_t* planes_[kNumOfPlanes] = {nullptr, nullptr, nullptr};
  uint32_t timestamp_ = 0;
  int64_t ntpTimeMs_ = 0;
  int64_t renderTimeMs_ = 0;
};

}  // namespace tavrin::webrtc
