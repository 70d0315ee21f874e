// Joins a Qt widget class with Control: hot tracking, background painting
// and a paint hook that the client's own controls override.
#pragma once

#include "ui/control.h"
#include "ui/painting.h"

#include <QAbstractScrollArea>
#include <QEnterEvent>
#include <QPaintEvent>
#include <QPainter>

#include <type_traits>

namespace tavrin::ui {

template <class Base>
class Skinned : public Base, public Control {
 public:
  explicit Skinned(QWidget* parent = nullptr) : Base(parent), Control(this) {}

 protected:
  // Paints the control: background, then the widget's own drawing. Custom
  // controls override it and draw with a Canvas.
  virtual void DoPaint(QPaintEvent* event) {
    {
      QPainter painter(PaintTarget());
      PaintBackground(painter);
    }
    Base::paintEvent(event);
  }
  void paintEvent(QPaintEvent* event) override { DoPaint(event); }
  // Scrolling widgets paint on their viewport.
  QWidget* PaintTarget() {
    if constexpr (std::is_base_of_v<QAbstractScrollArea, Base>) return this->viewport();
    else return this;
  }
  void enterEvent(QEnterEvent* event) override {
    SetHot(true);
    Base::enterEvent(event);
  }
  void leaveEvent(QEvent* event) override {
    SetHot(false);
    Base::leaveEvent(event);
  }
};

}  // namespace tavrin::ui
