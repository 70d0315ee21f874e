// Multi-line edit. Typing notifies "textchanged"; text set by code does not.
#pragma once

#include "ui/skinned.h"

#include <QPlainTextEdit>

namespace tavrin::ui {

class RichEdit : public Skinned<QPlainTextEdit> {
 public:
  explicit RichEdit(QWidget* parent = nullptr);
  std::string GetClass() const override { return "RichEdit"; }
  std::string GetText() const override;
  void SetText(const std::string& text) override;
  bool SetAttribute(const std::string& name, const std::string& value) override;
  void SetTipValue(const std::string& hint);

 private:
  bool settingText_ = false;
};

}  // namespace tavrin::ui
