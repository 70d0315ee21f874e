// CMsgMenuWnd: the message lists' popup menu ("MsgMenu.xml"): delete the
// selected row's day, or the whole tab. An item sends "del_day" or
// "del_all" to the owner list's window asynchronously, with the list as
// sender, so it arrives after the menu's own handling. The menu closes on an
// item, on Escape and on a press outside it (a popup, ui::Window::SetPopup);
// its object belongs to the message centre, which frees it with itself.
#pragma once

#include "ui/window.h"

namespace tavrin {

class CMsgMenuWnd : public ui::Window {
 public:
  explicit CMsgMenuWnd(unsigned langId) : langId_(langId) {
    SetPopup(true);
    SetFramed(true);
  }

  // Opens the menu for `owner` at the screen point (x, y), kept inside the
  // work area. False when there is no owner window or no skin.
  bool Init(ui::Control* owner, int x, int y);

  std::string GetWindowClassName() const override { return "CMsgMenuWnd"; }
  std::string GetSkinFile() const override { return "MsgMenu.xml"; }
  void InitWindow() override;
  void Notify(ui::Notification& msg) override;
  bool ResponseDefaultKeyEvent(ui::WPARAM key) override;

  // The width each language's texts need; 0: the skin's.
  static int WidthFor(unsigned langId);

 private:
  unsigned langId_;
  ui::Control* owner_ = nullptr;
};

}  // namespace tavrin
