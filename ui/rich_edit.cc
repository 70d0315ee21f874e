// Multi-line edit control.
#include "ui/rich_edit.h"

namespace tavrin::ui {

RichEdit::RichEdit(QWidget* parent) : Skinned<QPlainTextEdit>(parent) {
  QObject::connect(this, &QPlainTextEdit::textChanged, [this] {
    // setPlainText emits textChanged at once, while settingText_ is still true, so only typing
    // reaches the window.
    if (!settingText_) SendNotify("textchanged");
  });
}

std::string RichEdit::GetText() const { return toPlainText().toStdString(); }
void RichEdit::SetText(const std::string& value) {
  settingText_ = true;
  setPlainText(QString::fromStdString(value));
  settingText_ = false;
}
void RichEdit::SetTipValue(const std::string& hint) {
  setPlaceholderText(QString::fromStdString(hint));
}

bool RichEdit::SetAttribute(const std::string& name, const std::string& value) {
  if (name == "tipvalue") {
    SetTipValue(value);
  } else if (name == "readonly") {
    // ParseBool decides the flag, so "readonly" can also switch read-only back off.
    setReadOnly(ParseBool(QString::fromStdString(value)));
  } else {
    // Unknown names go to Control, which decides whether they are taken.
    return Control::SetAttribute(name, value);
  }
  Remember(name, value);
  return true;
}

}  // namespace tavrin::ui
