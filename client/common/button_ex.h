// ButtonEx: a button that can show a small red dot in its top-right corner
// (new messages waiting).
#pragma once

#include "ui/button.h"

namespace tavrin {

class ButtonEx : public ui::Button {
 public:
  explicit ButtonEx(QWidget* parent = nullptr) : ui::Button(parent) {}
  std::string GetClass() const override { return "ButtonEx"; }
  void SetDot(bool on);
  bool HasDot() const { return dot_; }

 protected:
  void DoPaint(QPaintEvent* event) override;

 private:
  bool dot_ = false;
};

}  // namespace tavrin
