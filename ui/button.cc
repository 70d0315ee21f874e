// Button control.
#include "ui/button.h"

namespace tavrin::ui {

Button::Button(QWidget* parent) : Skinned<QPushButton>(parent) {
  // User clicks go through OnClicked to Activate, so they take the same enabled check as a
  // programmatic Activate.
  QObject::connect(this, &QPushButton::clicked, [this] { OnClicked(); });
}

std::string Button::GetText() const { return text().toStdString(); }
void Button::SetText(const std::string& value) {
  // The control's own copy of the text is set as well as the QPushButton text, and GetText reads
  // back the latter.
  Control::SetText(value);
  setText(QString::fromStdString(value));
}

void Button::OnClicked() { Activate(); }
void Button::Activate() {
  // A disabled button sends no "click", even when Activate is called directly.
  if (isEnabled()) SendNotify("click");
}

bool Button::SetAttribute(const std::string& name, const std::string& value) {
  const QString v = QString::fromStdString(value);
  if (name == "normalimage") normal_ = ParseImageSpec(v);
  else if (name == "hotimage") hot_ = ParseImageSpec(v);
  else if (name == "pushedimage") pushed_ = ParseImageSpec(v);
  else if (name == "disabledimage") disabled_ = ParseImageSpec(v);
  else if (name == "foreimage") fore_ = ParseImageSpec(v);
  else return Control::SetAttribute(name, value);
  // Only the image attributes handled here are remembered; every other name is left to Control,
  // whose result is returned.
  Remember(name, value);
  update();
  return true;
}

// A background image or a valid background colour also counts, and without any of these DoPaint
// falls back to the stock push button.
bool Button::HasImages() const {
  return !normal_.empty() || !hot_.empty() || !pushed_.empty() || !disabled_.empty() ||
         !fore_.empty() || !GetBkImage().empty() || GetBkColor().isValid();
}

ImageSpec Button::StateImage() const {
  // Disabled wins over pushed, pushed over hot; a state without its own image falls through, so
  // the result may be the empty normal image.
  if (!isEnabled() && !disabled_.empty()) return disabled_;
  if (isDown() && !pushed_.empty()) return pushed_;
  if (IsHot() && !hot_.empty()) return hot_;
  return normal_;
}

void Button::DoPaint(QPaintEvent* event) {
  if (!HasImages()) {
    QPushButton::paintEvent(event);
    return;
  }
  QPainter painter(this);
  PaintBackground(painter);
  const QRect area = rect();
  ImageSpec state = StateImage();
  if (!state.empty()) DrawImageSpec(painter, state, area);
  // The foreground image goes over the state image, and the text is drawn last, on top.
  if (!fore_.empty()) DrawImageSpec(painter, fore_, area);
  if (!text().isEmpty()) {
    QColor color = CurrentTextColor();
    painter.setPen(color.isValid() ? color : palette().color(QPalette::ButtonText));
    const auto m = GetPadding();
    // Text is centred unless an "align" attribute was given, and the padding shrinks the text area
    // on each side.
    Qt::Alignment align = GetAttribute("align").empty() ? Qt::AlignCenter : GetTextAlign();
    painter.drawText(area.adjusted(m[0], m[1], -m[2], -m[3]), int(align) | Qt::TextSingleLine,
                     text());
  }
}

}  // namespace tavrin::ui
