// Joins a Qt widget class with Control: hot tracking, background painting
// and a paint hook that the client's own controls override.
#pragma once

#include "ui/control.h"
#include "ui/painting.h"

#include <QEnterEvent>
#include <QPaintEvent>
#include <QPainter>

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
      QPainter painter(this);
      PaintBackground(painter);
    }
    Base::paintEvent(event);
  }
  void paintEvent(QPaintEvent* event) override { DoPaint(event); }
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
