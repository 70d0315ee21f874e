// Turns the desktop into the video of a call: on its own thread
// ("WindowCapturer") it grabs the first screen of the X11 display, converts
// the grab to I420 in one reused frame and pushes it into an external
// capture device of the engine. The next grab is due 100 ms after the
// previous one ends, on the injectable clock, so the rate stays at or below
// 10 frames per second.
//
// Start and Stop come from the media agent's worker; grabs run on the
// capturer's thread, which alone touches the display and the frame. Stop
// sets the stop flag, withdraws the pending tick and joins the thread, so no
// frame is pushed after it returns. A stopped capturer is not started again.
#pragma once

#include <atomic>
#include <memory>
#include <string>

#include "base/message_handler.h"
#include "base/thread.h"
#include "engine/i420_video_frame.h"

namespace tavrin {

namespace webrtc {
class ViEExternalCapture;
}
class X11ScreenGrabber;

class WindowCapturer : public rtc::MessageHandler {
 public:
  static constexpr int kPeriodMs = 100;

  // `capture` is borrowed and must outlive the capturer; `display` empty
  // means $DISPLAY.
  explicit WindowCapturer(webrtc::ViEExternalCapture* capture, std::string display = {});
  ~WindowCapturer() override;

  // 0, or -1 when the thread cannot start or the display cannot be opened.
  int Start();
  void Stop();

  void OnMessage(rtc::Message* msg) override;

 private:
  void OnCaptureCompleted(const uint8_t* argb, int width, int height, int stride);

  webrtc::ViEExternalCapture* const capture_;
  const std::string display_;
  rtc::Thread thread_;
  std::atomic<bool> stop_{false};
  // Capturer thread only.
  std::unique_ptr<X11ScreenGrabber> grabber_;
  webrtc::I420VideoFrame frame_;
};

}  // namespace tavrin
