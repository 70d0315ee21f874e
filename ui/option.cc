// Option control.
#include "ui/option.h"

#include "ui/window.h"

namespace tavrin::ui {

Option::Option(QWidget* parent) : Button(parent) { setCheckable(true); }

bool Option::SetAttribute(const std::string& name, const std::string& value) {
  const QString v = QString::fromStdString(value);
  if (name == "group") {
    group_ = value;
  } else if (name == "selected") {
    Selected(ParseBool(v));
  } else if (name == "selectedimage") {
    selectedImage_ = ParseImageSpec(v);
  } else if (name == "selectedhotimage") {
    selectedHotImage_ = ParseImageSpec(v);
  } else if (name == "selectedtextcolor") {
    auto color = ParseColor(v);
    if (!color) return false;
    SetSelectedTextColor(*color);
  } else {
    return Button::SetAttribute(name, value);
  }
  Remember(name, value);
  update();
  return true;
}

void Option::SetSelectedTextColor(const QColor& color) {
  selectedTextColor_ = color;
  ApplyTextColor();
}

void Option::Activate() {
  if (!isEnabled()) return;
  SendNotify("click");
  // A grouped option stays selected when clicked again.
  Selected(group_.empty() ? !selected_ : true);
}

void Option::Selected(bool selected, bool notify) {
  if (selected_ == selected) return;
  selected_ = selected;
  setChecked(selected);
  ApplyTextColor();
  if (selected && !group_.empty()) {
    for (QWidget* widget : window()->findChildren<QWidget*>()) {
      auto* other = dynamic_cast<Option*>(widget);
      if (other && other != this && other->group_ == group_ && other->selected_) other->Selected(false, notify);
    }
  }
  update();
  if (notify) SendNotify("selectchanged");
}

ImageSpec Option::StateImage() const {
  if (selected_ && isEnabled()) {
    if (IsHot() && !selectedHotImage_.empty()) return selectedHotImage_;
    if (!selectedImage_.empty()) return selectedImage_;
  }
  return Button::StateImage();
}

QColor Option::CurrentTextColor() const {
  if (selected_ && isEnabled() && selectedTextColor_.isValid()) return selectedTextColor_;
  return Button::CurrentTextColor();
}

}  // namespace tavrin::ui
