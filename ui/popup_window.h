// A small popup (menus, calendar): framed by a one-pixel border, closes
// itself (result 2) on a press outside it (see Window::SetPopup), stays
// inside the screen's work area, and deletes its own object once its
// window is gone. Create popups with new.
#pragma once

#include "ui/window.h"

namespace tavrin::ui {

class PopupWindow : public Window {
 public:
  PopupWindow() {
    SetPopup(true);
    SetFramed(true);
  }

  // Moves to a screen point, kept inside the work area, and shows.
  void ShowAt(int x, int y, bool takeFocus = true) {
    MoveWindow(x, y, true);
    ShowWindow(true, takeFocus);
  }

  void OnFinalMessage() override { delete this; }
};

}  // namespace tavrin::ui
