#include "client/history/cam_tab_option.h"

#include "client/common/red_dot.h"

namespace tavrin {

void CamTabOption::SetDot(bool on) {
  if (dot_ == on) return;
  dot_ = on;
  update();
}

void CamTabOption::DoPaint(QPaintEvent* event) {
  ui::Option::DoPaint(event);
  if (!dot_) return;
  // From 10 to 5 pixels left of the right edge, 3 to 8 below the top.
  PaintRedDot(*this, RedDotLook{5, 10, 3, QColor(0xFF, 0x00, 0x00)});
}

}  // namespace tavrin
