/*
 * Produces I420 frames from a test-pattern thread, a V4L2 camera thread, or, for external
 * capturers, frames pushed in through IncomingFrame. Every source goes through DeliverFrame, which
 * may rotate the frame, runs the brightness and motion alarms, and hands the frame to the
 * connected channel and the render module. threadLock_ orders StartCapture against StopCapture,
 * and the atomic running_ ends the capture loop. deliveryLock_ guards the channel, rotation and
 * alarm state during delivery. observerLock_ guards the observer and, in this code, is only ever
 * taken inside deliveryLock_, never around it.
 */
#include "engine/video_capturer.h"

#include <chrono>
#include <libyuv/rotate.h>
#include "base/clock.h"
#include "engine/capture_test_pattern.h"
#include "engine/capture_v4l2.h"
#include "engine/trace.h"
#include "engine/video_channel.h"

namespace tavrin::webrtc {

VideoCapturer::VideoCapturer(int id, Kind kind, VideoRenderModule* render, std::string devicePath)
    : id_(id), kind_(kind), render_(render), devicePath_(std::move(devicePath)) {}

VideoCapturer::~VideoCapturer() { StopCapture(); }

int VideoCapturer::StartCapture(const CaptureCapability& capability) {
  // An external capturer has no thread to start, so this reports success.
  if (kind_ == Kind::kExternal) return 0;  // frames come from IncomingFrame
  std::lock_guard<std::mutex> guard(threadLock_);
  // Checking and starting under threadLock_ keeps a second start or a concurrent stop out.
  if (running_.load()) return -1;
  // A zero or negative field in the capability falls back to the default.
  const int width = capability.width > 0 ? capability.width : kDefaultWidth;
  const int height = capability.height > 0 ? capability.height : kDefaultHeight;
  const int fps = capability.maxFPS > 0 ? capability.maxFPS : kDefaultFps;
  if (width < CaptureTestPattern::kMinWidth || height < CaptureTestPattern::kMinHeight ||
      width > I420VideoFrame::kMaxDimension || height > I420VideoFrame::kMaxDimension || fps > 120) {
    ENGINE_TRACE(kTraceError, kTraceVideoCapture, id_, "capture size %dx%d at %d/s not supported",
                 width, height, fps);
    return -1;
  }
  // Set before the thread starts, so its loop does not see false and exit at once.
  running_ = true;
  if (kind_ == Kind::kCamera) {
    thread_ = std::thread([this, width, height, fps] { RunCamera(width, height, fps); });
  } else {
    thread_ = std::thread([this, width, height, fps] { Run(width, height, fps); });
  }
  return 0;
}

// The thread exits at its next check of running_. Joining here, which the destructor also does,
// keeps the thread from outliving the object.
int VideoCapturer::StopCapture() {
  std::lock_guard<std::mutex> guard(threadLock_);
  running_ = false;
  if (thread_.joinable()) thread_.join();
  return 0;
}

void VideoCapturer::Run(int width, int height, int fps) {
  using Clock = std::chrono::steady_clock;
  // The period is in whole microseconds: 30 fps gives 33333 µs.
  const auto period = std::chrono::microseconds(1000000 / fps);
  auto next = Clock::now();
  uint32_t counter = 0;
  int framesThisSecond = 0;
  auto secondStart = std::chrono::steady_clock::now();
  I420VideoFrame frame;
  while (running_.load()) {
    const int64_t now = rtc::TimeMillis();
    if (CaptureTestPattern::Draw(frame, width, height, counter, static_cast<uint32_t>(now), true)) {
      frame.set_render_time_ms(now);
      DeliverFrame(frame);
    }
    ++counter;
    ++framesThisSecond;
    ReportFrameRate(framesThisSecond, secondStart);
    // Deadlines advance from the first one, not from the time now, so drawing time does not lower
    // the rate. A late frame leaves next in the past, and the following frame comes without
    // sleeping.
    next += period;
    std::this_thread::sleep_until(next);
  }
}

// Reports once at least a second has passed since secondStart, then restarts the count from that
// moment.
void VideoCapturer::ReportFrameRate(int& frames, std::chrono::steady_clock::time_point& secondStart) {
  const auto now = std::chrono::steady_clock::now();
  if (now - secondStart < std::chrono::seconds(1)) return;
  {
    std::lock_guard<std::mutex> guard(observerLock_);
    if (observer_ != nullptr) observer_->CapturedFrameRate(id_, static_cast<unsigned char>(frames));
  }
  frames = 0;
  secondStart = now;
}

void VideoCapturer::RunCamera(int width, int height, int fps) {
  CaptureV4l2 camera;
  if (!camera.Open(devicePath_, width, height, fps)) {
    ENGINE_TRACE(kTraceError, kTraceVideoCapture, id_, "camera %s could not be started",
                 devicePath_.c_str());
    std::lock_guard<std::mutex> guard(observerLock_);
    // When the camera cannot open, the observer is told that no picture is coming and the thread
    // ends.
    if (observer_ != nullptr) observer_->NoPictureAlarm(id_, AlarmRaised);
    return;
  }
  int frames = 0;
  auto secondStart = std::chrono::steady_clock::now();
  I420VideoFrame frame;
  while (running_.load()) {
    // The timeout makes the loop recheck running_ even when no frame arrives.
    if (!camera.ReadFrame(frame, 100)) continue;
    frame.set_render_time_ms(rtc::TimeMillis());
    DeliverFrame(frame);
    ++frames;
    ReportFrameRate(frames, secondStart);
  }
}

void VideoCapturer::Connect(VideoChannel* channel) {
  std::lock_guard<std::mutex> guard(deliveryLock_);
  channel_ = channel;
}

VideoChannel* VideoCapturer::connected() {
  std::lock_guard<std::mutex> guard(deliveryLock_);
  return channel_;
}

int VideoCapturer::SetRotation(RotateCapturedFrame rotation) {
  std::lock_guard<std::mutex> guard(deliveryLock_);
  rotation_ = rotation;
  return 0;
}

void VideoCapturer::SetObserver(ViECaptureObserver* observer) {
  std::lock_guard<std::mutex> guard(observerLock_);
  observer_ = observer;
}

int VideoCapturer::EnableBrightnessAlarm(bool enable) {
  std::lock_guard<std::mutex> guard(deliveryLock_);
  brightnessAlarm_ = enable;
  // Starting from Normal means the first frame raises an alarm only when it is dark or bright.
  lastBrightness_ = Normal;
  return 0;
}

int VideoCapturer::EnableMDAlarm(bool enable, float sensitivity) {
  std::lock_guard<std::mutex> guard(deliveryLock_);
  if (enable) {
    // Enabling twice or disabling while off returns -1. The detector is created on enable and
    // freed on disable.
    if (motionOn_) return -1;
    if (!motion_) motion_ = std::make_unique<MotionDetector>();
    previousMetrics_ = VideoContentMetrics{};
    motionOn_ = true;
    sensitivity_ = sensitivity;
    return 0;
  }
  if (!motionOn_) return -1;
  motion_.reset();
  previousMetrics_ = VideoContentMetrics{};
  motionOn_ = false;
  return 0;
}

int VideoCapturer::IncomingFrame(const I420VideoFrame& frame) {
  if (frame.IsZeroSize()) return -1;
  DeliverFrame(frame);
  return 0;
}

// Samples every 8th pixel of every 8th Y row, so 640x480 gives 80 × 60 = 4800 samples. A mean
// below 40 is Dark and above 220 is Bright. Only a change of state reaches the observer, and the
// caller's deliveryLock_ guards lastBrightness_.
void VideoCapturer::CheckBrightness(const I420VideoFrame& frame) {
  const uint8_t* y = frame.buffer(kYPlane);
  const int stride = frame.stride(kYPlane);
  uint64_t sum = 0;
  uint64_t count = 0;
  for (int row = 0; row < frame.height(); row += 8)
    for (int col = 0; col < frame.width(); col += 8) {
      sum += y[static_cast<size_t>(row) * static_cast<size_t>(stride) + col];
      ++count;
    }
  if (count == 0) return;
  const uint64_t mean = sum / count;
  const Brightness now = mean < 40 ? Dark : (mean > 220 ? Bright : Normal);
  if (now == lastBrightness_) return;
  lastBrightness_ = now;
  std::lock_guard<std::mutex> guard(observerLock_);
  if (observer_ != nullptr) observer_->BrightnessAlarm(id_, now);
}

void VideoCapturer::DeliverFrame(const I420VideoFrame& input) {
  std::lock_guard<std::mutex> guard(deliveryLock_);
  const I420VideoFrame* frame = &input;
  if (rotation_ != RotateCapturedFrame_0) {
    const bool swap = rotation_ == RotateCapturedFrame_90 || rotation_ == RotateCapturedFrame_270;
    const int w = swap ? input.height() : input.width();
    const int h = swap ? input.width() : input.height();
    // For a 90 or 270 degree turn the sides swap, so 640x480 becomes 480x640 with chroma stride
    // 240. If allocation or rotation fails, the frame is dropped and nobody gets it.
    if (rotated_.CreateEmptyFrame(w, h, w, (w + 1) / 2, (w + 1) / 2) != 0 ||
        libyuv::I420Rotate(input.buffer(kYPlane), input.stride(kYPlane), input.buffer(kUPlane),
                           input.stride(kUPlane), input.buffer(kVPlane), input.stride(kVPlane),
                           rotated_.buffer(kYPlane), rotated_.stride(kYPlane),
                           rotated_.buffer(kUPlane), rotated_.stride(kUPlane),
                           rotated_.buffer(kVPlane), rotated_.stride(kVPlane), input.width(),
                           input.height(), static_cast<libyuv::RotationMode>(rotation_)) != 0)
      return;
    // rotated_ is a reused member, so each frame's timestamps are copied onto it.
    rotated_.set_timestamp(input.timestamp());
    rotated_.set_render_time_ms(input.render_time_ms());
    frame = &rotated_;
  }
  if (brightnessAlarm_) CheckBrightness(*frame);
  if (motionOn_ && motion_ && motion_->GetMotionMetrics(*frame, &currentMetrics_) == 0) {
    // The motion alarm fires only when the measured magnitude is nonzero.
    if (currentMetrics_.motion_magnitude != 0.0f) {
      std::lock_guard<std::mutex> observerGuard(observerLock_);
      if (observer_ != nullptr) observer_->MotionAlarm(id_, currentMetrics_.motion_magnitude);
    }
    previousMetrics_ = currentMetrics_;
  }
  // The channel gets the frame first and the renderer second, both while deliveryLock_ is still
  // held.
  if (channel_ != nullptr) channel_->DeliverFrame(*frame);
  if (render_ != nullptr) render_->DeliverFrame(id_, *frame);
}

}  // namespace tavrin::webrtc
