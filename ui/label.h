// Label: a text with colour and alignment over an optional background.
// With "endellipsis" a text wider than the label ends in "…" and shows
// whole in its tooltip; GetText still answers the whole text.
#pragma once

#include "ui/skinned.h"

#include <QLabel>
#include <QString>

namespace tavrin::ui {

class Label : public Skinned<QLabel> {
 public:
  explicit Label(QWidget* parent = nullptr);
  std::string GetClass() const override { return "Label"; }
  std::string GetText() const override;
  void SetText(const std::string& text) override;
  bool SetAttribute(const std::string& name, const std::string& value) override;

 protected:
  void ApplyAlignment() override;
  void resizeEvent(QResizeEvent* event) override;
  void changeEvent(QEvent* event) override;  // a new font elides afresh

 private:
  void ShowText();

  QString whole_;
  bool endEllipsis_ = false;
};

}  // namespace tavrin::ui
