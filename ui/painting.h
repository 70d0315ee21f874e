// Painting helpers for the client's own controls: lines, text, solid and
// gradient fills, ellipses and images with source and destination rectangles.
#pragma once

#include "ui/attribute_text.h"

#include <QColor>
#include <QPainter>
#include <QPixmap>
#include <QRect>
#include <QString>

#include <string>

namespace tavrin::ui {

// System colours by their classic index: 17 grey (disabled) text, 18 button
// text, 5 window, 8 window text, 15 button face; other indexes give black.
QColor GetSysColor(int index);

// The picture an image description names, from the shared image cache;
// nullptr when it cannot be loaded.
const QPixmap* CachedImage(const ImageSpec& spec);

// Draws an image description into `area` (its dest rectangle, when given, is
// relative to the area's top left). False when the image cannot be loaded.
bool DrawImageSpec(QPainter& painter, const ImageSpec& spec, const QRect& area);

// The helpers a custom control's paint hook uses; colours are 0xAARRGGBB.
class Canvas {
 public:
  explicit Canvas(QPainter& painter) : painter_(painter) {}
  QPainter& painter() { return painter_; }

  void DrawLine(QPoint from, QPoint to, const QColor& color, int width = 1);
  void FillRect(const QRect& rect, const QColor& color);
  // Gradient from `from` to `to`, vertical or horizontal, in `steps` bands
  // (0 = smooth).
  void GradientRect(const QRect& rect, const QColor& from, const QColor& to, bool vertical,
                    int steps = 0);
  void DrawEllipse(const QRect& rect, const QColor& color, int width = 1);
  void FillEllipse(const QRect& rect, const QColor& color);
  void DrawText(const QRect& rect, const std::string& text, const QColor& color,
                Qt::Alignment align = Qt::AlignLeft | Qt::AlignVCenter);
  // An image file or description; `source` in image pixels (null = whole image).
  bool DrawImage(const std::string& image, const QRect& dest, const QRect& source = QRect());

 private:
  QPainter& painter_;
};

}  // namespace tavrin::ui
