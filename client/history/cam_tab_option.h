// CamTabOption: the download list's tab option of one camera; it can draw a
// red dot at its top right (new downloads of that camera not yet seen).
#pragma once

#include "ui/option.h"

namespace tavrin {

class CamTabOption : public ui::Option {
 public:
  explicit CamTabOption(QWidget* parent = nullptr) : ui::Option(parent) {}
  std::string GetClass() const override { return "CamTabOption"; }
  void SetDot(bool on);
  bool HasDot() const { return dot_; }

 protected:
  void DoPaint(QPaintEvent* event) override;

 private:
  bool dot_ = false;
};

}  // namespace tavrin
