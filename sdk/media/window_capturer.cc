/*
 * Runs screen capture on its own thread. Start creates the thread and opens an X11 screen grabber
 * on it through a blocking Invoke, then posts a tick message. Each tick grabs the screen, converts
 * the ARGB pixels into the reused I420 member frame, pushes the frame into the external capture
 * and posts the next tick. Stop sets an atomic flag, drops queued ticks and joins the thread. The
 * destructor calls Stop before releasing the grabber, so the grabber is destroyed only after the
 * thread that used it has been joined.
 */
#include "sdk/media/window_capturer.h"

#include <libyuv/convert.h>

#include "base/clock.h"
#include "base/logging.h"
#include "engine/video_engine.h"
#include "sdk/media/x11_screen_grabber.h"

namespace tavrin {
namespace {

// OnMessage acts only on this message id.
constexpr uint32_t kMsgTick = 0;
constexpr char kStart[] = "WindowCapturer::Start";

}  // namespace

WindowCapturer::WindowCapturer(webrtc::ViEExternalCapture* capture, std::string display)
    : capture_(capture), display_(std::move(display)), thread_("WindowCapturer") {}

WindowCapturer::~WindowCapturer() {
  Stop();
  grabber_.reset();
}

int WindowCapturer::Start() {
  TAVRIN_LOG(LS_INFO) << kStart << ": " << "===>>";
  // The stop flag is tested first, so a capturer that was once stopped returns -1 at once and its
  // thread is not restarted.
  if (stop_.load() || !thread_.Start()) {
    TAVRIN_LOG(LS_ERROR) << kStart << ": " << "failed to start thread";
    return -1;
  }
  // Invoke runs the lambda on the capturer thread and blocks until it returns, so the grabber is
  // created, opened and later used on one thread.
  const bool opened = thread_.Invoke<bool>([this] {
    grabber_ = std::make_unique<X11ScreenGrabber>();
    return grabber_->Open(display_);
  });
  // The thread stays started here with no tick posted; a later Stop or the destructor joins it.
  if (!opened) {
    TAVRIN_LOG(LS_ERROR) << kStart << ": " << "GetScreenList failed";
    return -1;
  }
  // The first tick has no delay, so the first frame arrives as soon as the thread runs it.
  thread_.Post(this, kMsgTick);
  return 0;
}

void WindowCapturer::Stop() {
  stop_.store(true);
  // After the flag is set, any tick that still runs returns at once; Clear also drops ticks that
  // are still queued.
  thread_.Clear(this, kMsgTick);
  thread_.Stop();
}

void WindowCapturer::OnMessage(rtc::Message* msg) {
  // Returning without reposting ends the tick loop.
  if (msg->message_id != kMsgTick || stop_.load() || !grabber_) return;
  const uint8_t* pixels = nullptr;
  int width = 0, height = 0, stride = 0;
  if (grabber_->Grab(&pixels, &width, &height, &stride)) {
    OnCaptureCompleted(pixels, width, height, stride);
  } else {
    TAVRIN_LOG(LS_ERROR) << "WindowCapturer|" << "screen grab failed";
  }
  // The tick is reposted after a failed grab too, and the delay counts from the end of this grab.
  thread_.PostDelayed(kPeriodMs, this, kMsgTick);
}

void WindowCapturer::OnCaptureCompleted(const uint8_t* argb, int width, int height, int stride) {
  if (!argb) return;
  // Rounds up for odd widths: a width of 321 gives a chroma stride of 161, and the Y stride equals
  // the width.
  const int chromaStride = (width + 1) / 2;
  if (frame_.CreateEmptyFrame(width, height, width, chromaStride, chromaStride) != 0) {
    TAVRIN_LOG(LS_ERROR) << "WindowCapturer|"
                         << "Failed to create empty frame, this should only happen due to bad parameters.";
    return;
  }
  // libyuv's ARGB order is B, G, R, A in memory, which matches the grabber's 32-bit pixels.
  if (libyuv::ARGBToI420(argb, stride, frame_.buffer(webrtc::kYPlane), frame_.stride(webrtc::kYPlane),
                         frame_.buffer(webrtc::kUPlane), frame_.stride(webrtc::kUPlane),
                         frame_.buffer(webrtc::kVPlane), frame_.stride(webrtc::kVPlane), width,
                         height) != 0) {
    TAVRIN_LOG(LS_ERROR) << "WindowCapturer|" << "Failed to convert capture frame to I420.";
    return;
  }
  // Truncates to 32 bits of milliseconds on the rtc clock, which follows a fake clock when one is
  // installed.
  frame_.set_timestamp(static_cast<uint32_t>(rtc::TimeMillis()));
  capture_->IncomingFrame(frame_);
}

}  // namespace tavrin
