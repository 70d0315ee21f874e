// VideoRenderWidget: frames are copied whole (a frame's pixels are valid only
// during DeliverFrame) and at most one repaint is queued at a time, so a fast
// stream cannot flood the UI thread's queue.
#include "client/video_render_widget.h"

#include <QMetaObject>
#include <QPainter>

#include <cstring>

namespace tavrin {
namespace {

// Larger than any camera picture; a frame beyond it is dropped.
constexpr int32_t kMaxSide = 8192;

}  // namespace

VideoRenderWidget::VideoRenderWidget(QWidget* parent) : QWidget(parent) {
  setAttribute(Qt::WA_OpaquePaintEvent);
  setAutoFillBackground(false);
}

VideoRenderWidget::~VideoRenderWidget() = default;

void VideoRenderWidget::DeliverFrame(const RenderFrame& frame) {
  if (frame.pixels == nullptr || frame.width <= 0 || frame.height <= 0 || frame.width > kMaxSide ||
      frame.height > kMaxSide || frame.stride < frame.width * 4)
    return;
  QImage copy(frame.width, frame.height, QImage::Format_ARGB32);
  if (copy.isNull()) return;
  const size_t rowBytes = size_t(frame.width) * 4;
  for (int32_t y = 0; y < frame.height; ++y)
    std::memcpy(copy.scanLine(y), frame.pixels + size_t(y) * size_t(frame.stride), rowBytes);
  {
    std::lock_guard<std::mutex> lock(frameLock_);
    frame_.swap(copy);
    frameNumber_ = frameCount_.fetch_add(1) + 1;
    streaming_ = true;
  }
  if (!repaintQueued_.exchange(true))
    QMetaObject::invokeMethod(
        this,
        [this] {
          repaintQueued_.store(false);
          update();
        },
        Qt::QueuedConnection);
}

void VideoRenderWidget::Clear() {
  std::lock_guard<std::mutex> lock(frameLock_);
  streaming_ = false;
}

QImage VideoRenderWidget::LastFrame() const {
  std::lock_guard<std::mutex> lock(frameLock_);
  return frame_.copy();
}

void VideoRenderWidget::paintEvent(QPaintEvent*) {
  QImage frame;
  int64_t number = 0;
  {
    std::lock_guard<std::mutex> lock(frameLock_);
    frame = frame_;  // shared, detached by the next DeliverFrame's swap
    number = frameNumber_;
  }
  QPainter painter(this);
  painter.fillRect(rect(), Qt::black);
  if (frame.isNull()) return;
  // The picture follows the widget's size, keeping its aspect ratio.
  QSize scaled = frame.size().scaled(size(), Qt::KeepAspectRatio);
  QRect target(QPoint(0, 0), scaled);
  target.moveCenter(rect().center());
  painter.setRenderHint(QPainter::SmoothPixmapTransform);
  painter.drawImage(target, frame);
  painter.end();
  lastPainted_.store(number);
  if (paintObserver_) paintObserver_(number);
}

}  // namespace tavrin
