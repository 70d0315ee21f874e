// One capture device of the video engine: the test-pattern source (its own
// thread paces frames at the asked rate), a V4L2 camera (its thread reads
// the camera) or an external device fed through IncomingFrame. Every frame goes through rotation, the brightness check
// and motion detection, then to the connected channel's encoder and to the
// render stream of the capture id (local preview).
// Locks: deliveryLock_ serialises frame delivery with the settings that
// affect it (rotation, alarms, the connected channel); observerLock_ guards
// the observer. Connect/Disconnect wait for a delivery in progress, so a
// disconnected channel receives no further frame.
#pragma once
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include "engine/motion_detector.h"
#include "engine/video_engine.h"
#include "engine/video_render_module.h"

namespace tavrin::webrtc {

class VideoChannel;

class VideoCapturer : public ViEExternalCapture {
 public:
  enum class Kind { kTestPattern, kCamera, kExternal };
  static constexpr int kDefaultWidth = 640;
  static constexpr int kDefaultHeight = 480;
  static constexpr int kDefaultFps = 30;

  // `devicePath` names the camera node of a kCamera device.
  VideoCapturer(int id, Kind kind, VideoRenderModule* render, std::string devicePath = {});
  ~VideoCapturer() override;
  VideoCapturer(const VideoCapturer&) = delete;
  VideoCapturer& operator=(const VideoCapturer&) = delete;

  int id() const { return id_; }
  Kind kind() const { return kind_; }

  // A zero capability takes the device's default (640x480 at 30 frames/s).
  int StartCapture(const CaptureCapability& capability);
  int StopCapture();
  void Connect(VideoChannel* channel);
  VideoChannel* connected();
  int SetRotation(RotateCapturedFrame rotation);
  void SetObserver(ViECaptureObserver* observer);
  int EnableBrightnessAlarm(bool enable);
  // 0, or -1 when asked to enable twice or to disable while off.
  int EnableMDAlarm(bool enable, float sensitivity);

  int IncomingFrame(const I420VideoFrame& frame) override;
  void DeliverFrame(const I420VideoFrame& frame);

 private:
  void Run(int width, int height, int fps);
  void RunCamera(int width, int height, int fps);
  void ReportFrameRate(int& frames, std::chrono::steady_clock::time_point& secondStart);
  void CheckBrightness(const I420VideoFrame& frame);

  const int id_;
  const Kind kind_;
  VideoRenderModule* const render_;
  const std::string devicePath_;

  std::mutex deliveryLock_;
  VideoChannel* channel_ = nullptr;
  RotateCapturedFrame rotation_ = RotateCapturedFrame_0;
  I420VideoFrame rotated_;
  bool brightnessAlarm_ = false;
  Brightness lastBrightness_ = Normal;
  bool motionOn_ = false;
  float sensitivity_ = 2.0f;
  std::unique_ptr<MotionDetector> motion_;
  VideoContentMetrics currentMetrics_;
  VideoContentMetrics previousMetrics_;

  std::mutex observerLock_;
  ViECaptureObserver* observer_ = nullptr;

  std::mutex threadLock_;
  std::thread thread_;
  std::atomic<bool> running_{false};
};

}  // namespace tavrin::webrtc
