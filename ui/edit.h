// Single-line edit (password mode, grey hint text). Typing notifies
// "textchanged"; text set by code does not.
#pragma once

#include "ui/skinned.h"

#include <QLineEdit>

namespace tavrin::ui {

class Edit : public Skinned<QLineEdit> {
 public:
  explicit Edit(QWidget* parent = nullptr);
  std::string GetClass() const override { return "Edit"; }
  std::string GetText() const override;
  void SetText(const std::string& text) override;
  // "password" true/false, "tipvalue" (hint), "maxchar", "readonly".
  bool SetAttribute(const std::string& name, const std::string& value) override;
  void SetPasswordMode(bool on);
  void SetTipValue(const std::string& hint);
  std::string GetTipValue() const;
};

}  // namespace tavrin::ui
