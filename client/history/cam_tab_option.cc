#include "client/history/cam_tab_option.h"

#include <QPainter>

namespace tavrin {

void CamTabOption::SetDot(bool on) {
  if (dot_ == on) return;
  dot_ = on;
  update();
}

void CamTabOption::DoPaint(QPaintEvent* event) {
  ui::Option::DoPaint(event);
  if (!dot_) return;
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(Qt::NoPen);
  painter.setBrush(QColor(0xFF, 0x00, 0x00));
  // From 10 to 5 pixels left of the right edge, 3 to 8 below the top.
  painter.drawEllipse(QRect(width() - 10, 3, 5, 5));
}

}  // namespace tavrin
