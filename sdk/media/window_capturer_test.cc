/*
 * Tests the capturer against a private Xvfb server whose screen is painted half red and half blue.
 * A fake external capture records the size, strides and sample pixels of every frame it receives,
 * while a fake clock controls the tick timing. The first test checks the frame pace, the frame
 * geometry at an odd width, the I420 colours of each half, that Stop ends delivery and that a
 * stopped capturer refuses to start. It skips when Xvfb is unavailable. The second test checks
 * that an unopenable display fails Start and delivers no frame.
 */
#include "sdk/media/window_capturer.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <mutex>

#include "base/fake_clock.h"
#include "engine/video_engine.h"

#include "tests/support/xvfb_server.h"

// Last: Xlib defines macros (None, Bool, Status) that other headers use as names.
#include <X11/Xlib.h>

namespace tavrin {
namespace {

using testing::XvfbServer;

// Paints the left half of the screen red and the right half blue.
void PaintHalves(Display* display) {
  const int screen = DefaultScreen(display);
  const Window root = RootWindow(display, screen);
  const int width = DisplayWidth(display, screen), height = DisplayHeight(display, screen);
  GC gc = XCreateGC(display, root, 0, nullptr);
  XSetForeground(display, gc, 0xFF0000);
  XFillRectangle(display, root, gc, 0, 0, static_cast<unsigned>(width / 2), static_cast<unsigned>(height));
  XSetForeground(display, gc, 0x0000FF);
  // The right half starts at width / 2 and covers the remainder, so at width 321 the left half is
  // 160 columns and the right half is 161.
  XFillRectangle(display, root, gc, width / 2, 0, static_cast<unsigned>(width - width / 2),
                 static_cast<unsigned>(height));
  XFreeGC(display, gc);
  // XSync makes the server finish painting before the capturer opens its own connection and grabs.
  XSync(display, False);
}

struct Seen {
  int width, height, strideY, strideU;
  int leftY, leftU, leftV, rightY, rightU, rightV;
};

class FakeExternalCapture : public webrtc::ViEExternalCapture {
 public:
  int IncomingFrame(const webrtc::I420VideoFrame& f) override {
    // Each helper reads plane[row * stride + x].
    const auto y = [&](int x, int row) { return f.buffer(webrtc::kYPlane)[row * f.stride(webrtc::kYPlane) + x]; };
    const auto u = [&](int x, int row) { return f.buffer(webrtc::kUPlane)[row * f.stride(webrtc::kUPlane) + x]; };
    const auto v = [&](int x, int row) { return f.buffer(webrtc::kVPlane)[row * f.stride(webrtc::kVPlane) + x]; };
    // With width 321, right is 311. The luma samples are at columns 10 and 311 of row 10. The
    // chroma samples at (5, 5) and (155, 5) cover luma columns 10-11 and 310-311, well inside each
    // half.
    const int right = f.width() - 10;
    // IncomingFrame runs on the capturer thread while the test thread reads seen(), so both take
    // the lock.
    std::lock_guard<std::mutex> lock(lock_);
    seen_.push_back({f.width(), f.height(), f.stride(webrtc::kYPlane), f.stride(webrtc::kUPlane), y(10, 10),
                     u(5, 5), v(5, 5), y(right, 10), u(right / 2, 5), v(right / 2, 5)});
    return 0;
  }
  std::vector<Seen> seen() {
    std::lock_guard<std::mutex> lock(lock_);
    return seen_;
  }

 private:
  std::mutex lock_;
  std::vector<Seen> seen_;
};

TEST(WindowCapturerTest, DeliversTheScreenAsI420AtMostTenTimesASecond) {
  XvfbServer xvfb;
  // An odd width exercises the rounded chroma stride: (321 + 1) / 2 = 161.
  if (!xvfb.Start("321x240x24")) GTEST_SKIP() << "Xvfb is not available";
  const std::unique_ptr<Display, int (*)(Display*)> display(XOpenDisplay(xvfb.name().c_str()), XCloseDisplay);
  ASSERT_NE(display, nullptr);
  PaintHalves(display.get());

  rtc::ScopedFakeClock clock;
  FakeExternalCapture capture;
  WindowCapturer capturer(&capture, xvfb.name());
  ASSERT_EQ(capturer.Start(), 0);
  // This lets the undelayed first tick run, giving exactly one frame.
  rtc::RunUntilIdle();
  EXPECT_EQ(capture.seen().size(), 1u);
  // At 999 ms the ticks due at 100 through 900 have fired and the one due at 1000 has not, so the
  // count is 10. One more millisecond brings it to 11.
  clock.AdvanceMs(999);
  EXPECT_EQ(capture.seen().size(), 10u);  // one second: grabs at 0, 100, ..., 900
  clock.AdvanceMs(1);
  EXPECT_EQ(capture.seen().size(), 11u);

  for (const Seen& s : capture.seen()) {
    EXPECT_EQ(s.width, 321);
    EXPECT_EQ(s.height, 240);
    EXPECT_EQ(s.strideY, 321);
    EXPECT_EQ(s.strideU, 161);
    // BT.601 studio range: red is (82, 90, 240), blue (41, 240, 110).
    EXPECT_NEAR(s.leftY, 82, 2);
    EXPECT_NEAR(s.leftU, 90, 2);
    EXPECT_NEAR(s.leftV, 240, 2);
    EXPECT_NEAR(s.rightY, 41, 2);
    EXPECT_NEAR(s.rightU, 240, 2);
    EXPECT_NEAR(s.rightV, 110, 2);
  }

  capturer.Stop();
  // A full second passes after Stop, and no frame arrives.
  clock.AdvanceMs(1000);
  EXPECT_EQ(capture.seen().size(), 11u);
  EXPECT_EQ(capturer.Start(), -1);  // a stopped capturer stays stopped
}

TEST(WindowCapturerTest, ADisplayThatCannotBeOpenedFailsTheStart) {
  FakeExternalCapture capture;
  // Start fails because the display cannot be opened; Stop then joins the thread that Start left
  // running.
  WindowCapturer capturer(&capture, ":no-such-display");
  EXPECT_EQ(capturer.Start(), -1);
  capturer.Stop();
  EXPECT_TRUE(capture.seen().empty());
}

}  // namespace
}  // namespace tavrin
