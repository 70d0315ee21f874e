// OutputMenu ("OutputMenu.xml"): the export list's row menu with the one item
// "menuOutput", which posts WM_START_EXPORT to the owner. Closes after an
// item and when it loses the focus; deletes itself when its window goes.
#pragma once

#include "ui/popup_window.h"

namespace tavrin {

class OutputMenu : public ui::PopupWindow {
 public:
  // Opens the menu for `owner` at the screen point; nullptr when it cannot.
  static OutputMenu* Init(ui::Window* owner, int x, int y);

  std::string GetWindowClassName() const override { return "OutputMenu"; }
  std::string GetSkinFile() const override { return "OutputMenu.xml"; }
  void InitWindow() override;
  void Notify(ui::Notification& msg) override;

 private:
  explicit OutputMenu(ui::Window* owner) : owner_(owner) {}
  ui::Window* owner_;
};

}  // namespace tavrin
