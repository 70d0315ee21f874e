// A control notification as windows receive it in Notify: the type string,
// the sending control, the mouse point and two word-sized values.
#pragma once

#include "ui/window_message.h"

#include <QPoint>

#include <string>

namespace tavrin::ui {

class Control;

struct Notification {
  std::string type;  // "click", "selectchanged", "itemclick", ...
  Control* sender = nullptr;
  QPoint point;  // window coordinates ("menu": where the menu was asked for)
  WPARAM wParam = 0;
  LPARAM lParam = 0;
};

}  // namespace tavrin::ui
