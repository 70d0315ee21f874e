// Single-line edit control.
#include "ui/edit.h"

namespace tavrin::ui {

Edit::Edit(QWidget* parent) : Skinned<QLineEdit>(parent) {
  // textEdited fires only on user edits, not on setText, so text set by code sends no
  // notification.
  QObject::connect(this, &QLineEdit::textEdited, [this] { SendNotify("textchanged"); });
}

std::string Edit::GetText() const { return text().toStdString(); }
// The text lives in the line edit; a "text" attribute reaches it through Control::SetAttribute
// calling this override.
void Edit::SetText(const std::string& value) { setText(QString::fromStdString(value)); }
void Edit::SetPasswordMode(bool on) { setEchoMode(on ? QLineEdit::Password : QLineEdit::Normal); }
void Edit::SetTipValue(const std::string& hint) { setPlaceholderText(QString::fromStdString(hint)); }
std::string Edit::GetTipValue() const { return placeholderText().toStdString(); }

bool Edit::SetAttribute(const std::string& name, const std::string& value) {
  const QString v = QString::fromStdString(value);
  if (name == "password") {
    SetPasswordMode(ParseBool(v));
  } else if (name == "tipvalue") {
    SetTipValue(value);
  } else if (name == "maxchar") {
    bool ok = false;
    int n = v.toInt(&ok);
    // Zero, negative or non-numeric values are refused and not remembered.
    if (!ok || n <= 0) return false;
    setMaxLength(n);
  } else if (name == "readonly") {
    setReadOnly(ParseBool(v));
  } else {
    return Control::SetAttribute(name, value);
  }
  Remember(name, value);
  return true;
}

}  // namespace tavrin::ui
