// A plain control: background colour and image, nothing else.
#pragma once

#include "ui/skinned.h"

namespace tavrin::ui {

class PlainControl : public Skinned<QWidget> {
 public:
  explicit PlainControl(QWidget* parent = nullptr) : Skinned<QWidget>(parent) {}
  std::string GetClass() const override { return "Control"; }
};

}  // namespace tavrin::ui
