// Horizontal layout control.
#include "ui/horizontal_layout.h"

#include <QBoxLayout>

namespace tavrin::ui {

HorizontalLayout::HorizontalLayout(QWidget* parent) : Container(parent) {
  // Giving this as parent installs the box as the widget's layout, so Box() finds it.
  auto* box = new QHBoxLayout(this);
  box->setContentsMargins(0, 0, 0, 0);
  box->setSpacing(0);
}

}  // namespace tavrin::ui
