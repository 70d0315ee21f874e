// Option: a button that stays selected; options sharing a group name in one
// window are exclusive. A click notifies "click" then "selectchanged"; a
// selection set by code notifies "selectchanged" too.
#pragma once

#include "ui/button.h"

namespace tavrin::ui {

class Option : public Button {
 public:
  explicit Option(QWidget* parent = nullptr);
  std::string GetClass() const override { return "Option"; }
  bool SetAttribute(const std::string& name, const std::string& value) override;

  bool IsSelected() const { return selected_; }
  // Changes the selection; "selectchanged" goes to the window when it changes
  // (and for the option of the same group that loses it) unless notify is false.
  void Selected(bool selected, bool notify = true);
  std::string GetGroup() const { return group_; }
  void SetGroup(const std::string& group) { group_ = group; }
  void SetSelectedTextColor(const QColor& color);
  // Words that follow the selection: the text and tooltip shown while
  // unselected and while selected (a toggle naming its state and the action
  // a click takes). Empty words leave that one as it is.
  void SetStateWords(const std::string& text, const std::string& selectedText, const std::string& tip,
                     const std::string& selectedTip);
  // Whether the option looks pressed ("on"). With the skin attribute
  // selectedmeansoff="true" a selected option looks released: for toggles
  // whose selection means the thing is off (muted, talk off).
  bool LooksOn() const { return selected_ != selectedMeansOff_; }

  void Activate() override;

 protected:
  ImageSpec StateImage() const override;
  QColor EnabledTextColor() const override;
  void nextCheckState() override {}

 private:
  void ApplyStateWords();

  std::string group_;
  bool selected_ = false;
  bool selectedMeansOff_ = false;
  std::string words_[4];  // text, selected text, tooltip, selected tooltip
  QColor selectedTextColor_;
  ImageSpec selectedImage_, selectedHotImage_;
};

}  // namespace tavrin::ui
