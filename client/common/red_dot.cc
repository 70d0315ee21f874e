/*
 * Paints the dot as a filled circle: fromRight 10 on a 100-pixel-wide widget puts its left edge at
 * x 90.
 */
#include "client/common/red_dot.h"

#include <QPainter>
#include <QRect>
#include <QWidget>

#include "ui/painting.h"

namespace tavrin {

void PaintRedDot(QWidget& widget, const RedDotLook& look) {
  QPainter painter(&widget);
  ui::Canvas(painter).FillEllipse(QRect(widget.width() - look.fromRight, look.top, look.size, look.size), look.color);
}

}  // namespace tavrin
