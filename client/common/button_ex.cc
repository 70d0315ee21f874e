#include "client/common/button_ex.h"

#include "client/common/red_dot.h"

namespace tavrin {

void ButtonEx::SetDot(bool on) {
  if (dot_ == on) return;
  dot_ = on;
  update();
}

void ButtonEx::DoPaint(QPaintEvent* event) {
  ui::Button::DoPaint(event);
  if (!dot_) return;
  // 8 pixels across, one pixel in from the top and right edges.
  PaintRedDot(*this, RedDotLook{8, 9, 1, QColor(0xE0, 0x20, 0x20)});
}

}  // namespace tavrin
