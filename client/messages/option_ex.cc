/*
 * Paints a tab option and, while the new-mark flag is set, a red antialiased dot over it inside
 * MarkRect.
 */
#include "client/messages/option_ex.h"

#include <QPainter>

#include "ui/painting.h"

namespace tavrin {

void OptionEx::SetNewMark(bool on) {
  newMark_ = on;
  update();
}

QRect OptionEx::MarkRect() const {
  // QRect's two-point form is inclusive: with width 100 the dot spans x 90..94 and y 3..7, five
  // pixels square.
  return QRect(QPoint(width() - 10, 3), QPoint(width() - 5 - 1, 8 - 1));
}

void OptionEx::DoPaint(QPaintEvent* event) {
  ui::Option::DoPaint(event);
  if (!newMark_) return;
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  ui::Canvas canvas(painter);
  canvas.FillEllipse(MarkRect(), QColor(255, 0, 0));
}

}  // namespace tavrin
