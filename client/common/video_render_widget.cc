// VideoRenderWidget: frames are copied whole (a frame's pixels are valid only
// during DeliverFrame) and scaled there, off the UI thread, with libyuv, into
// the images of the frame before when no paint holds them any more; at
// most one repaint is queued at a time, so a fast stream cannot flood the UI
// thread's queue. Pictures are opaque (RGB32), so a paint is a straight copy
// into the backing store, and only the bars beside the picture are filled.
#include "client/common/video_render_widget.h"

#include <QMetaObject>
#include <QPainter>
#include <QResizeEvent>

#include <libyuv/scale_argb.h>

#include <cstring>

namespace tavrin {
namespace {

// Larger than any camera picture; a frame beyond it is dropped.
constexpr int32_t kMaxSide = 8192;

// Where a picture of `picture` size sits in a widget of `widget` size: as
// large as fits, aspect kept, centred.
QRect PictureRect(QSize picture, QSize widget) {
  if (picture.isEmpty() || widget.isEmpty()) return {};
  QRect target(QPoint(0, 0), picture.scaled(widget, Qt::KeepAspectRatio));
  target.moveCenter(QRect(QPoint(0, 0), widget).center());
  return target;
}

// An RGB32 image of `size` to draw into: `spare` when it has that size and
// nothing else holds its pixels (a paint may still), else a new one. Taking
// the previous picture's memory again keeps a stream from allocating, and
// faulting in, two pictures' worth per frame.
QImage Reuse(QImage& spare, QSize size) {
  QImage image;
  image.swap(spare);
  if (image.size() == size && image.format() == QImage::Format_RGB32 && image.isDetached()) return image;
  return QImage(size, QImage::Format_RGB32);
}

// `frame` scaled to `size` (the frame itself when the sizes match), drawn
// into `spare` when it fits (see Reuse).
QImage ScaleTo(const QImage& frame, QSize size, QImage& spare) {
  if (frame.isNull() || size.isEmpty() || frame.size() == size) return frame;
  QImage scaled = Reuse(spare, size);
  if (scaled.isNull()) return {};
  libyuv::ARGBScale(frame.constBits(), static_cast<int>(frame.bytesPerLine()), frame.width(),
                    frame.height(), scaled.bits(), static_cast<int>(scaled.bytesPerLine()),
                    size.width(), size.height(), libyuv::kFilterBox);
  return scaled;
}

QImage ScaleTo(const QImage& frame, QSize size) {
  QImage none;
  return ScaleTo(frame, size, none);
}

}  // namespace

VideoRenderWidget::VideoRenderWidget(QWidget* parent) : QWidget(parent) {
  setAttribute(Qt::WA_OpaquePaintEvent);
  setAutoFillBackground(false);
  targetWidth_.store(width());
  targetHeight_.store(height());
}

VideoRenderWidget::~VideoRenderWidget() = default;

void VideoRenderWidget::DeliverFrame(const RenderFrame& frame) {
  if (frame.pixels == nullptr || frame.width <= 0 || frame.height <= 0 || frame.width > kMaxSide ||
      frame.height > kMaxSide || frame.stride < frame.width * 4)
    return;
  // The pixels are opaque ARGB: RGB32 has the same layout and paints
  // without blending.
  std::lock_guard<std::mutex> deliverLock(deliverLock_);
  QImage copy = Reuse(spareFrame_, QSize(frame.width, frame.height));
  if (copy.isNull()) return;
  const size_t rowBytes = size_t(frame.width) * 4;
  for (int32_t y = 0; y < frame.height; ++y)
    std::memcpy(copy.scanLine(y), frame.pixels + size_t(y) * size_t(frame.stride), rowBytes);
  const QSize widget(targetWidth_.load(), targetHeight_.load());
  QImage scaled = ScaleTo(copy, PictureRect(copy.size(), widget).size(), spareScaled_);
  {
    std::lock_guard<std::mutex> lock(frameLock_);
    frame_.swap(copy);
    scaled_.swap(scaled);
    frameNumber_ = frameCount_.fetch_add(1) + 1;
    streaming_ = true;
  }
  // The pictures just replaced are the next frame's spares. A scaled picture
  // that is the frame itself is no spare of its own.
  if (scaled.cacheKey() == copy.cacheKey()) scaled = QImage();
  spareFrame_.swap(copy);
  spareScaled_.swap(scaled);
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
  return frame_.convertToFormat(QImage::Format_ARGB32);
}

void VideoRenderWidget::resizeEvent(QResizeEvent* event) {
  targetWidth_.store(event->size().width());
  targetHeight_.store(event->size().height());
  QWidget::resizeEvent(event);
}

void VideoRenderWidget::paintEvent(QPaintEvent*) {
  QImage frame, scaled;
  int64_t number = 0;
  {
    std::lock_guard<std::mutex> lock(frameLock_);
    frame = frame_;  // shared, detached by the next DeliverFrame's swap
    scaled = scaled_;
    number = frameNumber_;
  }
  QPainter painter(this);
  const QRect target = PictureRect(frame.size(), size());
  if (target.isEmpty()) {
    painter.fillRect(rect(), Qt::black);
    return;
  }
  if (scaled.size() != target.size()) {
    // Resized since the frame came: scale it again here, once, and keep it
    // for the paints until the next frame.
    scaled = ScaleTo(frame, target.size());
    std::lock_guard<std::mutex> lock(frameLock_);
    if (frameNumber_ == number) scaled_ = scaled;
  }
  // The bars around the picture; the picture covers the rest.
  const QRegion bars = QRegion(rect()).subtracted(QRegion(target));
  for (const QRect& bar : bars) painter.fillRect(bar, Qt::black);
  painter.setCompositionMode(QPainter::CompositionMode_Source);
  painter.drawImage(target.topLeft(), scaled);
  painter.end();
  lastPainted_.store(number);
  if (paintObserver_) paintObserver_(number);
}

}  // namespace tavrin
