// Vertical layout: lines its children up top to bottom.
#pragma once

#include "ui/container.h"

namespace tavrin::ui {

class VerticalLayout : public Container {
 public:
  explicit VerticalLayout(QWidget* parent = nullptr);
  std::string GetClass() const override { return "VerticalLayout"; }
};

}  // namespace tavrin::ui
