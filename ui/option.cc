// Option control.
#include "ui/option.h"

#include "ui/window.h"

namespace tavrin::ui {

// The checked state mirrors the selection for Qt, through LooksOn.
Option::Option(QWidget* parent) : Button(parent) { setCheckable(true); }

// words_ holds, in order, the normal text, the selected text, the normal tip and the selected tip.
void Option::SetStateWords(const std::string& text, const std::string& selectedText, const std::string& tip,
                           const std::string& selectedTip) {
  words_[0] = text;
  words_[1] = selectedText;
  words_[2] = tip;
  words_[3] = selectedTip;
  ApplyStateWords();
}

void Option::ApplyStateWords() {
  const std::string& text = words_[selected_ ? 1 : 0];
  const std::string& tip = words_[selected_ ? 3 : 2];
  // An empty word leaves the current text or tip as it is. For example, a selected option with no
  // selected text keeps its normal text.
  if (!text.empty()) SetText(text);
  if (!tip.empty()) SetToolTip(tip);
}

bool Option::SetAttribute(const std::string& name, const std::string& value) {
  const QString v = QString::fromStdString(value);
  if (name == "group") {
    group_ = value;
  } else if (name == "selected") {
    Selected(ParseBool(v));
  } else if (name == "selectedmeansoff") {
    selectedMeansOff_ = ParseBool(v);
    setChecked(LooksOn());
    ApplyTextColor();
  } else if (name == "selectedimage") {
    selectedImage_ = ParseImageSpec(v);
  } else if (name == "selectedhotimage") {
    selectedHotImage_ = ParseImageSpec(v);
  } else if (name == "selectedtextcolor") {
    auto color = ParseColor(v);
    // An unparsable color is refused before Remember, so it is neither applied nor kept.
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
  // The click is sent before the selection changes, so a click handler still sees the old state.
  SendNotify("click");
  // A grouped option stays selected when clicked again.
  Selected(group_.empty() ? !selected_ : true);
}

void Option::Selected(bool selected, bool notify) {
  // Setting the current state again returns early and sends no "selectchanged".
  if (selected_ == selected) return;
  selected_ = selected;
  setChecked(LooksOn());
  ApplyTextColor();
  ApplyStateWords();
  if (selected && !group_.empty()) {
    // Only options under the same top-level window count as the group. Each one cleared sends its
    // own notification when notify is set, before this option's. Clearing one does not recurse,
    // since its deselection skips this loop.
    for (QWidget* widget : window()->findChildren<QWidget*>()) {
      auto* other = dynamic_cast<Option*>(widget);
      if (other && other != this && other->group_ == group_ && other->selected_) other->Selected(false, notify);
    }
  }
  update();
  if (notify) SendNotify("selectchanged");
}

ImageSpec Option::StateImage() const {
  // The selected images apply only while the option looks on and is enabled. The hot one wins when
  // set, and otherwise Button's images are used.
  if (LooksOn() && isEnabled()) {
    if (IsHot() && !selectedHotImage_.empty()) return selectedHotImage_;
    if (!selectedImage_.empty()) return selectedImage_;
  }
  return Button::StateImage();
}

QColor Option::EnabledTextColor() const {
  // A default-constructed (invalid) color means no selected color was set, so the selected text
  // uses Button's color.
  if (LooksOn() && selectedTextColor_.isValid()) return selectedTextColor_;
  return Button::EnabledTextColor();
}

}  // namespace tavrin::ui
