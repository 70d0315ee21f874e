// The video widget: frames delivered from another thread show up when the
// widget is grabbed on the UI thread, scaled to its size; the last frame
// outlives Clear; malformed frames are dropped.
#include "client/common/video_render_widget.h"

#include <gtest/gtest.h>

#include <QImage>

#include <algorithm>
#include <cstdlib>
#include <atomic>
#include <thread>
#include <vector>

#include "client/testing/client_window_test_support.h"
#include "client/common/play_panel_ui.h"

namespace tavrin {
namespace {

// A width x height picture, left half colour a, right half colour b.
std::vector<uint32_t> SplitPicture(int width, int height, uint32_t a, uint32_t b) {
  std::vector<uint32_t> pixels(size_t(width) * height);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) pixels[size_t(y) * width + x] = x < width / 2 ? a : b;
  return pixels;
}

// Scaling may move a channel by a step or two (fixed-point filter weights).
::testing::AssertionResult Near(QRgb actual, QRgb expected) {
  for (int shift : {0, 8, 16})
    if (std::abs(int((actual >> shift) & 0xff) - int((expected >> shift) & 0xff)) > 3)
      return ::testing::AssertionFailure() << std::hex << actual << " is not near " << expected;
  return ::testing::AssertionSuccess();
}

RenderFrame FrameOf(const std::vector<uint32_t>& pixels, int width, int height) {
  RenderFrame frame;
  frame.pixels = reinterpret_cast<const uint8_t*>(pixels.data());
  frame.width = width;
  frame.height = height;
  frame.stride = width * 4;
  return frame;
}

TEST(VideoRenderWidgetTest, FramesFromARenderThreadArePaintedAndFollowResizes) {
  VideoRenderWidget widget;
  widget.resize(160, 120);
  std::vector<int64_t> painted;
  widget.SetPaintObserver([&](int64_t number) { painted.push_back(number); });
  widget.show();
  testing::Pump();
  EXPECT_TRUE(painted.empty()) << "a paint without a frame counts as none";
  const uint32_t red = 0xFFFF0000, blue = 0xFF0000FF, green = 0xFF00FF00;
  std::thread render([&] {
    for (int i = 0; i < 30; ++i) {
      auto pixels = SplitPicture(64, 48, i % 2 ? green : red, blue);
      widget.DeliverFrame(FrameOf(pixels, 64, 48));  // the buffer dies right after
    }
    auto last = SplitPicture(64, 48, red, blue);
    widget.DeliverFrame(FrameOf(last, 64, 48));
  });
  render.join();
  ASSERT_TRUE(testing::PumpUntil([&] { return widget.frameCount() == 31; }));
  // The newest frame is the one painted, whatever the queue coalesced.
  ASSERT_TRUE(testing::PumpUntil([&] { return widget.lastPaintedFrame() == 31; }));
  ASSERT_FALSE(painted.empty());
  EXPECT_EQ(painted.back(), 31);
  EXPECT_TRUE(std::is_sorted(painted.begin(), painted.end()));

  for (QSize size : {QSize(160, 120), QSize(320, 240)}) {
    widget.resize(size);
    testing::Pump();
    const QImage shot = widget.grab().toImage();
    ASSERT_EQ(shot.size(), size);
    EXPECT_TRUE(Near(shot.pixel(size.width() / 4, size.height() / 2), red)) << size.width();
    EXPECT_TRUE(Near(shot.pixel(size.width() * 3 / 4, size.height() / 2), blue)) << size.width();
  }
}

// The picture keeps its aspect, centred, with black bars beside it; the
// widget resized after the frame came shows it rescaled, not stale.
TEST(VideoRenderWidgetTest, PictureKeepsItsAspectBetweenBlackBars) {
  VideoRenderWidget widget;
  widget.resize(200, 100);
  widget.show();
  testing::Pump();
  const uint32_t red = 0xFFFF0000, blue = 0xFF0000FF, black = 0xFF000000;
  auto pixels = SplitPicture(40, 40, red, blue);
  std::thread([&] { widget.DeliverFrame(FrameOf(pixels, 40, 40)); }).join();
  ASSERT_TRUE(testing::PumpUntil([&] { return widget.lastPaintedFrame() == 1; }));
  const struct {
    QSize size;
    QPoint bar, left, right;  // a bar pixel, and pixels in the picture's halves
  } cases[] = {
      {{200, 100}, {20, 50}, {70, 50}, {130, 50}},   // bars left and right
      {{100, 200}, {50, 20}, {20, 100}, {80, 100}},  // bars above and below
      {{300, 300}, {150, 2}, {60, 150}, {240, 150}},  // a square picture fills a square widget
  };
  for (const auto& c : cases) {
    widget.resize(c.size);
    testing::Pump();
    const QImage shot = widget.grab().toImage();
    ASSERT_EQ(shot.size(), c.size);
    if (c.size.width() != c.size.height()) EXPECT_EQ(shot.pixel(c.bar), black) << c.size.width();
    EXPECT_TRUE(Near(shot.pixel(c.left), red)) << c.size.width();
    EXPECT_TRUE(Near(shot.pixel(c.right), blue)) << c.size.width();
  }
}

// Frames are drawn into the images of the frames before them: each frame,
// whether its size changes, matches the widget's (shown unscaled) or comes
// twice without a paint between, shows only its own pixels.
TEST(VideoRenderWidgetTest, ReusedPicturesShowEachFrameAlone) {
  VideoRenderWidget widget;
  widget.resize(160, 120);
  widget.show();
  testing::Pump();
  const uint32_t red = 0xFFFF0000, blue = 0xFF0000FF, green = 0xFF00FF00, white = 0xFFFFFFFF;
  const struct {
    QSize size;
    uint32_t left, right;
    bool paint;  // grabbed before the next frame comes
  } frames[] = {
      {{64, 48}, red, blue, true},   {{64, 48}, green, white, true},  {{64, 48}, blue, red, false},
      {{64, 48}, white, green, true}, {{160, 120}, red, green, true}, {{160, 120}, blue, white, true},
      {{32, 24}, green, red, true},  {{64, 48}, red, white, true},
  };
  int64_t delivered = 0;
  for (const auto& f : frames) {
    auto pixels = SplitPicture(f.size.width(), f.size.height(), f.left, f.right);
    std::thread([&] { widget.DeliverFrame(FrameOf(pixels, f.size.width(), f.size.height())); }).join();
    ++delivered;
    if (!f.paint) continue;
    ASSERT_TRUE(testing::PumpUntil([&] { return widget.lastPaintedFrame() == delivered; }));
    const QImage shot = widget.grab().toImage();
    EXPECT_TRUE(Near(shot.pixel(40, 60), f.left)) << delivered;
    EXPECT_TRUE(Near(shot.pixel(120, 60), f.right)) << delivered;
    const QImage last = widget.LastFrame();
    ASSERT_EQ(last.size(), f.size);
    EXPECT_EQ(last.pixel(0, 0), f.left) << delivered;
    EXPECT_EQ(last.pixel(f.size.width() - 1, f.size.height() - 1), f.right) << delivered;
  }
}

TEST(VideoRenderWidgetTest, LastFrameStaysAfterClearAndBadFramesAreDropped) {
  VideoRenderWidget widget;
  EXPECT_TRUE(widget.LastFrame().isNull());
  auto pixels = SplitPicture(8, 4, 0xFF112233, 0xFF445566);
  std::thread([&] { widget.DeliverFrame(FrameOf(pixels, 8, 4)); }).join();
  widget.Clear();
  const QImage last = widget.LastFrame();
  ASSERT_EQ(last.size(), QSize(8, 4));
  EXPECT_EQ(last.pixel(0, 0), 0xFF112233u);
  EXPECT_EQ(last.pixel(7, 3), 0xFF445566u);

  const struct {
    const char* what;
    RenderFrame frame;
  } bad[] = {
      {"no pixels", {nullptr, 8, 4, 32, 0}},
      {"zero width", {pixels.empty() ? nullptr : reinterpret_cast<const uint8_t*>(pixels.data()), 0, 4, 32, 0}},
      {"stride shorter than a row", {reinterpret_cast<const uint8_t*>(pixels.data()), 8, 4, 16, 0}},
      {"huge", {reinterpret_cast<const uint8_t*>(pixels.data()), 100000, 1, 400000, 0}},
  };
  for (const auto& c : bad) {
    widget.DeliverFrame(c.frame);
    EXPECT_EQ(widget.frameCount(), 1) << c.what;
  }
}

TEST(VideoRenderWidgetTest, PlayPanelKeepsTheVideoOverItsWholeArea) {
  PlayPanelUI panel;
  panel.resize(300, 200);
  panel.show();
  testing::Pump();
  ASSERT_NE(panel.GetVideo(), nullptr);
  EXPECT_EQ(panel.GetVideo()->objectName(), "WndMediaDisplay");
  EXPECT_EQ(panel.GetVideo()->geometry(), QRect(0, 0, 300, 200));
  panel.resize(120, 90);
  testing::Pump();
  EXPECT_EQ(panel.GetVideo()->geometry(), QRect(0, 0, 120, 90));
}

}  // namespace
}  // namespace tavrin
