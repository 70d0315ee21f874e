// Check box control; without images it draws the platform's tick box.
#include "ui/check_box.h"

#include <QStyle>
#include <QStyleOptionButton>

namespace tavrin::ui {

void CheckBox::DoPaint(QPaintEvent* event) {
  // The image path is used only with a normal or background image; hot or pushed images alone, or
  // a background colour, still get the style's tick box.
  if (HasImages() && (!normal_.empty() || !GetBkImage().empty())) {
    Option::DoPaint(event);
    return;
  }
  QPainter painter(this);
  PaintBackground(painter);
  QStyleOptionButton box;
  box.initFrom(this);
  box.state |= IsSelected() ? QStyle::State_On : QStyle::State_Off;
  const int side = style()->pixelMetric(QStyle::PM_IndicatorWidth, &box, this);
  // The tick box sits at the left, centred vertically, and the text starts 4 pixels to its right.
  box.rect = QRect(0, (height() - side) / 2, side, side);
  style()->drawPrimitive(QStyle::PE_IndicatorCheckBox, &box, &painter, this);
  QColor color = CurrentTextColor();
  painter.setPen(color.isValid() ? color : palette().color(QPalette::WindowText));
  painter.drawText(rect().adjusted(side + 4, 0, 0, 0), Qt::AlignLeft | Qt::AlignVCenter, text());
}

}  // namespace tavrin::ui
