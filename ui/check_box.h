// Check box: an option without a group; ticking toggles it.
#pragma once

#include "ui/option.h"

namespace tavrin::ui {

class CheckBox : public Option {
 public:
  explicit CheckBox(QWidget* parent = nullptr) : Option(parent) {}
  std::string GetClass() const override { return "CheckBox"; }
  bool GetCheck() const { return IsSelected(); }
  void SetCheck(bool check, bool notify = true) { Selected(check, notify); }

 protected:
  void DoPaint(QPaintEvent* event) override;
};

}  // namespace tavrin::ui
