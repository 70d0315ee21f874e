// Label control.
#include "ui/label.h"

#include "ui/attribute_text.h"

#include <QEvent>
#include <QFontMetrics>
#include <QResizeEvent>

namespace tavrin::ui {

// Plain text unless the skin asks for markup (Designer's textFormat): what
// code puts into labels is mostly outside text (message titles and contents,
// account and device names), and Qt would otherwise lay out any markup in it
// and load the pictures it names.
Label::Label(QWidget* parent) : Skinned<QLabel>(parent) {
  setTextFormat(Qt::PlainText);
  setAlignment(GetTextAlign());
}

std::string Label::GetText() const { return (endEllipsis_ ? whole_ : text()).toStdString(); }
void Label::SetText(const std::string& value) {
  Control::SetText(value);
  whole_ = QString::fromStdString(value);
  ShowText();
}

bool Label::SetAttribute(const std::string& name, const std::string& value) {
  if (name != "endellipsis") return Control::SetAttribute(name, value);
  Remember(name, value);
  endEllipsis_ = ParseBool(QString::fromStdString(value));
  ShowText();
  return true;
}

void Label::ShowText() {
  if (!endEllipsis_) {
    setText(whole_);
    return;
  }
  const QString shown = fontMetrics().elidedText(whole_, Qt::ElideRight, contentsRect().width());
  setText(shown);
  SetToolTip(shown == whole_ ? std::string() : whole_.toStdString());
}

void Label::resizeEvent(QResizeEvent* event) {
  Skinned<QLabel>::resizeEvent(event);
  if (endEllipsis_) ShowText();
}

void Label::changeEvent(QEvent* event) {
  Skinned<QLabel>::changeEvent(event);
  if (endEllipsis_ && event->type() == QEvent::FontChange) ShowText();
}

void Label::ApplyAlignment() { setAlignment(GetTextAlign()); }

}  // namespace tavrin::ui
