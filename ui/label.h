// Label: a text with colour and alignment over an optional background.
#pragma once

#include "ui/skinned.h"

#include <QLabel>

namespace tavrin::ui {

class Label : public Skinned<QLabel> {
 public:
  explicit Label(QWidget* parent = nullptr);
  std::string GetClass() const override { return "Label"; }
  std::string GetText() const override;
  void SetText(const std::string& text) override;

 protected:
  void ApplyAlignment() override;
};

}  // namespace tavrin::ui
