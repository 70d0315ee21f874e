// A real camera through Video4Linux2 (memory-mapped streaming), optional at
// run time: Enumerate lists the /dev/video* nodes that capture video, and a
// camera that cannot be opened simply yields no frames. Frames in YUYV,
// UYVY, NV12, I420 or MJPEG are converted to I420 with libyuv. Not
// thread-safe: one capture thread owns an open camera.
#pragma once
#include <cstdint>
#include <string>
#include <vector>
#include "engine/i420_video_frame.h"

namespace tavrin::webrtc {

class CaptureV4l2 {
 public:
  struct Device {
    std::string name;      // the driver's card name
    std::string uniqueId;  // the device node path
  };
  static constexpr int kMaxDevices = 16;

  CaptureV4l2() = default;
  CaptureV4l2(const CaptureV4l2&) = delete;
  CaptureV4l2& operator=(const CaptureV4l2&) = delete;
  ~CaptureV4l2() { Close(); }

  static std::vector<Device> Enumerate();

  bool Open(const std::string& path, int width, int height, int fps);
  // Waits up to `timeoutMs` for a frame; false on time-out or error.
  bool ReadFrame(I420VideoFrame& frame, int timeoutMs);
  void Close();

 private:
  struct Buffer {
    void* start = nullptr;
    size_t length = 0;
  };
  int fd_ = -1;
  int width_ = 0;
  int height_ = 0;
  uint32_t fourcc_ = 0;
  std::vector<Buffer> buffers_;
  bool streaming_ = false;
};

}  // namespace tavrin::webrtc
