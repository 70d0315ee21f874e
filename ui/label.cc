// Label control.
#include "ui/label.h"

namespace tavrin::ui {

// Plain text unless the skin asks for markup (Designer's textFormat): what
// code puts into labels is mostly outside text (message titles and contents,
// account and device names), and Qt would otherwise lay out any markup in it
// and load the pictures it names.
Label::Label(QWidget* parent) : Skinned<QLabel>(parent) {
  setTextFormat(Qt::PlainText);
  setAlignment(GetTextAlign());
}

std::string Label::GetText() const { return text().toStdString(); }
void Label::SetText(const std::string& value) {
  Control::SetText(value);
  setText(QString::fromStdString(value));
}
void Label::ApplyAlignment() { setAlignment(GetTextAlign()); }

}  // namespace tavrin::ui
