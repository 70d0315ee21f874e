// OptionEx: a tab option that can show a red new-message dot. Without a
// mark rectangle of its own the dot is 5 by 5 pixels near the top right
// corner (right - 10 .. right - 5, top + 3 .. top + 8).
#pragma once

#include <QRect>

#include "ui/option.h"

namespace tavrin {

class OptionEx : public ui::Option {
 public:
  explicit OptionEx(QWidget* parent = nullptr) : ui::Option(parent) {}
  std::string GetClass() const override { return "OptionEx"; }

  void SetNewMark(bool on);
  bool HasNewMark() const { return newMark_; }
  // The rectangle the dot is drawn in, in the option's coordinates.
  QRect MarkRect() const;

 protected:
  void DoPaint(QPaintEvent* event) override;

 private:
  bool newMark_ = false;
};

}  // namespace tavrin
