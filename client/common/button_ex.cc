#include "client/common/button_ex.h"

#include <QPainter>

#include "ui/painting.h"

namespace tavrin {

void ButtonEx::SetDot(bool on) {
  if (dot_ == on) return;
  dot_ = on;
  update();
}

void ButtonEx::DoPaint(QPaintEvent* event) {
  ui::Button::DoPaint(event);
  if (!dot_) return;
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  ui::Canvas canvas(painter);
  constexpr int kDot = 8;
  canvas.FillEllipse(QRect(width() - kDot - 1, 1, kDot, kDot), QColor(0xE0, 0x20, 0x20));
}

}  // namespace tavrin
