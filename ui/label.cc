// Label control.
#include "ui/label.h"

namespace tavrin::ui {

Label::Label(QWidget* parent) : Skinned<QLabel>(parent) { setAlignment(GetTextAlign()); }

std::string Label::GetText() const { return text().toStdString(); }
void Label::SetText(const std::string& value) {
  Control::SetText(value);
  setText(QString::fromStdString(value));
}
void Label::ApplyAlignment() { setAlignment(GetTextAlign()); }

}  // namespace tavrin::ui
