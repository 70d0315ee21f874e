// CDownLoadListMenuWnd: the download list's row menu. Its items notify the
// owner control's window synchronously ("menu_del_item", "menu_del_all",
// the owner as sender); it closes after an item, on Escape and when it loses
// the focus, and keeps itself inside the screen's work area.
#pragma once

#include "ui/popup_window.h"

namespace tavrin {

namespace ui {
class Control;
}

class CDownLoadListMenuWnd : public ui::PopupWindow {
 public:
  // Opens the menu for `owner` at the screen point (x, y); nullptr for a null
  // owner. The menu deletes itself when its window goes.
  static CDownLoadListMenuWnd* Init(ui::Control* owner, int x, int y);

  std::string GetWindowClassName() const override { return "CDownLoadListMenuWnd"; }
  std::string GetSkinFile() const override { return "DownLoadListMenu.xml"; }
  void InitWindow() override;
  void Notify(ui::Notification& msg) override;

 private:
  explicit CDownLoadListMenuWnd(ui::Control* owner) : owner_(owner) {}
  ui::Control* owner_;
};

}  // namespace tavrin
