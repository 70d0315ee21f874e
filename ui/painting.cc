// Painting helpers over QPainter; images come from the shared image cache.
#include "ui/painting.h"

#include "ui/image_cache.h"

#include <QGuiApplication>
#include <QLinearGradient>
#include <QPalette>

namespace tavrin::ui {

// Reads the application palette on every call, so a palette change shows in the next lookup.
QColor GetSysColor(int index) {
  const QPalette palette = QGuiApplication::palette();
  switch (index) {
    case 5: return palette.color(QPalette::Base);
    case 8: return palette.color(QPalette::Text);
    case 15: return palette.color(QPalette::Button);
    case 17: return palette.color(QPalette::Disabled, QPalette::WindowText);
    case 18: return palette.color(QPalette::ButtonText);
    default: return QColor(0, 0, 0);
  }
}

const QPixmap* CachedImage(const ImageSpec& spec) {
  ImageCache& cache = ImageCache::Instance();
  // A description marked programFile is fetched with GetFile, any other with Get.
  return spec.programFile ? cache.GetFile(spec.file) : cache.Get(spec.file);
}

bool DrawImageSpec(QPainter& painter, const ImageSpec& spec, const QRect& area) {
  const QPixmap* pixmap = CachedImage(spec);
  if (!pixmap) return false;
  // With no source rectangle the whole pixmap is drawn, scaled by drawPixmap into the destination.
  QRect source = spec.source ? *spec.source : pixmap->rect();
  // The description's dest is an offset within the area: dest (2,2,16,16) in an area whose top
  // left is (100,50) is drawn at (102,52,16,16).
  QRect dest = spec.dest ? spec.dest->translated(area.topLeft()) : area;
  painter.drawPixmap(dest, *pixmap, source);
  return true;
}

void Canvas::DrawLine(QPoint from, QPoint to, const QColor& color, int width) {
  // save and restore keep the caller's pen for whatever it paints next.
  painter_.save();
  painter_.setPen(QPen(color, width));
  painter_.drawLine(from, to);
  painter_.restore();
}

void Canvas::FillRect(const QRect& rect, const QColor& color) { painter_.fillRect(rect, color); }

void Canvas::GradientRect(const QRect& rect, const QColor& from, const QColor& to, bool vertical,
                          int steps) {
  if (rect.isEmpty()) return;
  // Steps of 0, 1 or fewer give one smooth QLinearGradient running from the top or left edge to
  // the bottom or right edge.
  if (steps <= 1) {
    QLinearGradient gradient(rect.topLeft(), vertical ? rect.bottomLeft() : rect.topRight());
    gradient.setColorAt(0, from);
    gradient.setColorAt(1, to);
    painter_.fillRect(rect, gradient);
    return;
  }
  const int span = vertical ? rect.height() : rect.width();
  for (int i = 0; i < steps; ++i) {
    // Integer band edges share the rounding out: a span of 10 in 3 steps gives edges 0, 3, 6 and
    // 10, so the bands are 3, 3 and 4 pixels high.
    const int a = span * i / steps;
    const int b = span * (i + 1) / steps;
    // t runs from 0 to 1, so the first band is exactly `from` and the last exactly `to`; with 3
    // steps t is 0, 0.5 and 1.
    const double t = steps == 1 ? 0 : double(i) / (steps - 1);
    QColor c = QColor::fromRgbF(from.redF() + (to.redF() - from.redF()) * t,
                                from.greenF() + (to.greenF() - from.greenF()) * t,
                                from.blueF() + (to.blueF() - from.blueF()) * t,
                                from.alphaF() + (to.alphaF() - from.alphaF()) * t);
    QRect band = vertical ? QRect(rect.left(), rect.top() + a, rect.width(), b - a)
                          : QRect(rect.left() + a, rect.top(), b - a, rect.height());
    painter_.fillRect(band, c);
  }
}

void Canvas::DrawEllipse(const QRect& rect, const QColor& color, int width) {
  painter_.save();
  painter_.setRenderHint(QPainter::Antialiasing);
  painter_.setPen(QPen(color, width));
  painter_.setBrush(Qt::NoBrush);
  painter_.drawEllipse(rect);
  painter_.restore();
}

void Canvas::FillEllipse(const QRect& rect, const QColor& color) {
  painter_.save();
  painter_.setRenderHint(QPainter::Antialiasing);
  painter_.setPen(Qt::NoPen);
  painter_.setBrush(color);
  painter_.drawEllipse(rect);
  painter_.restore();
}

void Canvas::DrawText(const QRect& rect, const std::string& text, const QColor& color,
                      Qt::Alignment align) {
  painter_.save();
  painter_.setPen(color);
  // TextSingleLine treats line breaks as spaces, so the text stays on one line inside the
  // rectangle.
  painter_.drawText(rect, int(align) | Qt::TextSingleLine, QString::fromStdString(text));
  painter_.restore();
}

bool Canvas::DrawImage(const std::string& image, const QRect& dest, const QRect& source) {
  ImageSpec spec = ParseImageSpec(QString::fromStdString(image));
  // An invalid source keeps whatever source the description itself names.
  if (source.isValid()) spec.source = source;
  // The description's own dest is dropped, so `dest` is used whole rather than as an area it
  // offsets into.
  spec.dest.reset();
  return DrawImageSpec(painter_, spec, dest);
}

}  // namespace tavrin::ui
