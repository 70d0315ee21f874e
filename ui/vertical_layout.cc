// Vertical layout control.
#include "ui/vertical_layout.h"

#include <QBoxLayout>

namespace tavrin::ui {

VerticalLayout::VerticalLayout(QWidget* parent) : Container(parent) {
  auto* box = new QVBoxLayout(this);
  // Zero margins and spacing stack the children flush, top to bottom, against the container's
  // edges.
  box->setContentsMargins(0, 0, 0, 0);
  box->setSpacing(0);
}

}  // namespace tavrin::ui
