// VideoRenderWidget: the Qt widget the SDK draws a call's video into.
// Invariant: DeliverFrame (any render thread) copies the frame, scales it
// once to the picture's place in the widget, and stores both under
// frameLock_, then queues a repaint; painting, sizing and everything else
// happen on the UI thread, where a paint is a plain copy of the scaled
// picture. The last frame stays after Clear, so the window can show it as the
// cover of a stopped or loading view. The SDK stops rendering into the widget
// before the widget is destroyed.
#pragma once

#include <QImage>
#include <QWidget>

#include <atomic>
#include <functional>
#include <mutex>

#include "sdk/include/render_target.h"

namespace tavrin {

class VideoRenderWidget : public QWidget, public RenderTarget {
 public:
  explicit VideoRenderWidget(QWidget* parent = nullptr);
  ~VideoRenderWidget() override;

  // Any thread.
  void DeliverFrame(const RenderFrame& frame) override;
  void Clear() override;
  // A copy of the newest frame at its own size (null image when none came yet).
  QImage LastFrame() const;
  int64_t frameCount() const { return frameCount_.load(); }
  // The number (1, 2, ... in delivery order) of the newest frame painted;
  // 0 before the first.
  int64_t lastPaintedFrame() const { return lastPainted_.load(); }
  // UI thread: called after each paint that drew a frame, with its number
  // (a measuring hook; null to remove).
  void SetPaintObserver(std::function<void(int64_t frameNumber)> observer) { paintObserver_ = std::move(observer); }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  mutable std::mutex frameLock_;  // guards frame_, scaled_, frameNumber_, streaming_
  QImage frame_;
  QImage scaled_;  // frame_ at its place's size in the widget
  // The pictures the last DeliverFrame replaced, drawn into again by the
  // next one when no paint holds them any more.
  std::mutex deliverLock_;  // guards spareFrame_, spareScaled_
  QImage spareFrame_;
  QImage spareScaled_;
  int64_t frameNumber_ = 0;
  bool streaming_ = false;
  // The widget's size, written on the UI thread, read by DeliverFrame.
  std::atomic<int32_t> targetWidth_{0};
  std::atomic<int32_t> targetHeight_{0};
  std::atomic<int64_t> frameCount_{0};
  std::atomic<bool> repaintQueued_{false};
  std::atomic<int64_t> lastPainted_{0};
  std::function<void(int64_t)> paintObserver_;  // UI thread
};

}  // namespace tavrin
