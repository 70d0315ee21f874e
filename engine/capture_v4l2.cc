/*
 * Drives a Video4Linux2 capture node through memory-mapped streaming and turns each dequeued
 * buffer into an I420 frame. Enumerate opens each candidate node briefly and keeps those that
 * report both capture and streaming. Open must come before ReadFrame: it settles the pixel format
 * and size, maps the driver's buffers into buffers_, queues them all, then starts the stream.
 * ReadFrame borrows one buffer at a time and queues it again, and Close undoes Open in reverse
 * order, so fd_, buffers_ and streaming_ always describe the same session.
 */
#include "engine/capture_v4l2.h"

#include <fcntl.h>
#include <linux/videodev2.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <libyuv/convert.h>
#include <libyuv/video_common.h>
#include "engine/trace.h"

namespace tavrin::webrtc {

namespace {

// Restarts an ioctl that a signal interrupted, so callers see only real failures; the result is
// ioctl's own, 0 or -1 with errno set.
int Ioctl(int fd, unsigned long request, void* arg) {
  int r;
  do {
    r = ::ioctl(fd, request, arg);
  } while (r < 0 && errno == EINTR);
  return r;
}

// Open tries these in this order and uses the first one the driver accepts unchanged, so earlier
// entries are preferred.
constexpr uint32_t kFormats[] = {V4L2_PIX_FMT_YUYV, V4L2_PIX_FMT_UYVY, V4L2_PIX_FMT_NV12,
                                 V4L2_PIX_FMT_YUV420, V4L2_PIX_FMT_MJPEG};

}  // namespace

std::vector<CaptureV4l2::Device> CaptureV4l2::Enumerate() {
  std::vector<Device> devices;
  // Probes /dev/video0 to /dev/video63 and stops early once kMaxDevices usable nodes are found;
  // nodes that fail to open are skipped.
  for (int n = 0; n < 64 && static_cast<int>(devices.size()) < kMaxDevices; ++n) {
    const std::string path = "/dev/video" + std::to_string(n);
    const int fd = ::open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) continue;
    v4l2_capability cap{};
    if (Ioctl(fd, VIDIOC_QUERYCAP, &cap) == 0) {
      // When the driver sets V4L2_CAP_DEVICE_CAPS, device_caps describes this node alone rather
      // than the whole device, so a node without capture and streaming of its own is not listed.
      const uint32_t caps = (cap.capabilities & V4L2_CAP_DEVICE_CAPS) ? cap.device_caps : cap.capabilities;
      if ((caps & V4L2_CAP_VIDEO_CAPTURE) && (caps & V4L2_CAP_STREAMING)) {
        const char* card = reinterpret_cast<const char*>(cap.card);
        // The card name is a fixed-size array that need not end in a NUL, hence strnlen bounded by
        // its size.
        devices.push_back({std::string(card, strnlen(card, sizeof(cap.card))), path});
      }
    }
    ::close(fd);
  }
  return devices;
}

bool CaptureV4l2::Open(const std::string& path, int width, int height, int fps) {
  // Releases any camera already open, so Open can be called again on the same object.
  Close();
  fd_ = ::open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
  if (fd_ < 0) {
    ENGINE_TRACE(kTraceError, kTraceVideoCapture, -1, "cannot open camera %s: %s", path.c_str(),
                 std::strerror(errno));
    return false;
  }
  bool formatSet = false;
  for (uint32_t fourcc : kFormats) {
    v4l2_format format{};
    format.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    format.fmt.pix.width = static_cast<uint32_t>(width);
    format.fmt.pix.height = static_cast<uint32_t>(height);
    format.fmt.pix.pixelformat = fourcc;
    format.fmt.pix.field = V4L2_FIELD_NONE;
    // S_FMT may change the requested size or swap the format; a format counts only if the driver
    // kept the fourcc and gave a size between 1 and kMaxDimension each way. width_ and height_
    // then take the driver's size, not the requested one.
    if (Ioctl(fd_, VIDIOC_S_FMT, &format) == 0 && format.fmt.pix.pixelformat == fourcc &&
        format.fmt.pix.width > 0 && format.fmt.pix.height > 0 &&
        format.fmt.pix.width <= static_cast<uint32_t>(I420VideoFrame::kMaxDimension) &&
        format.fmt.pix.height <= static_cast<uint32_t>(I420VideoFrame::kMaxDimension)) {
      width_ = static_cast<int>(format.fmt.pix.width);
      height_ = static_cast<int>(format.fmt.pix.height);
      fourcc_ = fourcc;
      formatSet = true;
      break;
    }
  }
  if (!formatSet) {
    ENGINE_TRACE(kTraceError, kTraceVideoCapture, -1, "camera %s offers no usable pixel format",
                 path.c_str());
    Close();
    return false;
  }
  v4l2_streamparm parm{};
  parm.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
  parm.parm.capture.timeperframe.numerator = 1;
  parm.parm.capture.timeperframe.denominator = static_cast<uint32_t>(fps);
  Ioctl(fd_, VIDIOC_S_PARM, &parm);  // a camera may keep its own rate

  v4l2_requestbuffers request{};
  request.count = 4;
  request.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
  request.memory = V4L2_MEMORY_MMAP;
  // The driver may grant fewer than the 4 buffers asked for; request.count then holds the granted
  // number, and 0 is a failure.
  if (Ioctl(fd_, VIDIOC_REQBUFS, &request) != 0 || request.count == 0) {
    Close();
    return false;
  }
  for (uint32_t i = 0; i < request.count; ++i) {
    v4l2_buffer buffer{};
    buffer.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    buffer.memory = V4L2_MEMORY_MMAP;
    buffer.index = i;
    if (Ioctl(fd_, VIDIOC_QUERYBUF, &buffer) != 0) {
      Close();
      return false;
    }
    void* start = ::mmap(nullptr, buffer.length, PROT_READ | PROT_WRITE, MAP_SHARED, fd_, buffer.m.offset);
    if (start == MAP_FAILED) {
      Close();
      return false;
    }
    // Recorded before queueing, so Close unmaps this buffer too if QBUF fails.
    buffers_.push_back({start, buffer.length});
    if (Ioctl(fd_, VIDIOC_QBUF, &buffer) != 0) {
      Close();
      return false;
    }
  }
  int type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
  // streaming_ is set only after STREAMON succeeds, so Close issues STREAMOFF only for a stream
  // that was started.
  if (Ioctl(fd_, VIDIOC_STREAMON, &type) != 0) {
    Close();
    return false;
  }
  streaming_ = true;
  return true;
}

bool CaptureV4l2::ReadFrame(I420VideoFrame& frame, int timeoutMs) {
  if (fd_ < 0) return false;
  pollfd p{fd_, POLLIN, 0};
  // A zero return is the time-out and a negative one an error; both give false with no buffer
  // taken.
  if (::poll(&p, 1, timeoutMs) <= 0) return false;
  v4l2_buffer buffer{};
  buffer.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
  buffer.memory = V4L2_MEMORY_MMAP;
  if (Ioctl(fd_, VIDIOC_DQBUF, &buffer) != 0) return false;
  bool ok = false;
  // The index comes from the driver; one outside the mapped buffers is not converted but is still
  // queued again below.
  if (buffer.index < buffers_.size()) {
    const Buffer& b = buffers_[buffer.index];
    // Clamps the byte count to the mapping, so libyuv never reads past the mapped buffer.
    const size_t used = buffer.bytesused <= b.length ? buffer.bytesused : b.length;
    // Chroma planes are half the width, rounded up: a width of 641 gives 321.
    const int chroma = (width_ + 1) / 2;
    ok = frame.CreateEmptyFrame(width_, height_, width_, chroma, chroma) == 0 &&
         libyuv::ConvertToI420(static_cast<const uint8_t*>(b.start), used, frame.buffer(kYPlane),
                               frame.stride(kYPlane), frame.buffer(kUPlane), frame.stride(kUPlane),
                               frame.buffer(kVPlane), frame.stride(kVPlane), 0, 0, width_, height_,
                               width_, height_, libyuv::kRotate0, fourcc_) == 0;
  }
  // Hands the buffer back whether or not conversion succeeded, so the driver keeps every buffer to
  // fill.
  Ioctl(fd_, VIDIOC_QBUF, &buffer);
  return ok;
}

void CaptureV4l2::Close() {
  if (fd_ < 0) return;
  if (streaming_) {
    int type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    // The stream is stopped before the buffers are unmapped.
    Ioctl(fd_, VIDIOC_STREAMOFF, &type);
    streaming_ = false;
  }
  for (const Buffer& b : buffers_) ::munmap(b.start, b.length);
  buffers_.clear();
  ::close(fd_);
  // Marks the object closed, so a second Close, including the destructor's, returns at once.
  fd_ = -1;
}

}  // namespace tavrin::webrtc
