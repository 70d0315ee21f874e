// Horizontal layout: lines its children up left to right.
#pragma once

#include "ui/container.h"

namespace tavrin::ui {

class HorizontalLayout : public Container {
 public:
  explicit HorizontalLayout(QWidget* parent = nullptr);
  std::string GetClass() const override { return "HorizontalLayout"; }
};

}  // namespace tavrin::ui
