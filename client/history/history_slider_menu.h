// The range selector's right-click menu: "menuKeep" posts WM_SLIDER_KEEP,
// "menuCancel" WM_SLIDER_CANCEL to the owner, then it closes; dismissed by
// losing the focus it posts nothing. Create with new: it deletes itself.
#pragma once

#include <string>

#include "ui/popup_window.h"

namespace tavrin {

class HistorySliderMenu : public ui::PopupWindow {
 public:
  HistorySliderMenu(ui::WindowHandle owner, int x, int y) : owner_(owner), x_(x), y_(y) {}

  std::string GetWindowClassName() const override { return "HistorySliderMenu"; }
  std::string GetSkinFile() const override { return "HistorySliderMenu.xml"; }
  void InitWindow() override;
  void Notify(ui::Notification& msg) override;

 private:
  ui::WindowHandle owner_;
  int x_, y_;
};

}  // namespace tavrin
