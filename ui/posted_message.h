// A numbered message on its way to a window through the Qt event queue; it
// frees its payload unless it was delivered.
#pragma once

#include "ui/window_message.h"

#include <QEvent>

namespace tavrin::ui {

class PostedMessage : public QEvent {
 public:
  static QEvent::Type EventType();
  PostedMessage(WindowHandle target, UINT msg, WPARAM w, LPARAM l, PayloadRelease release);
  ~PostedMessage() override;
  WindowHandle target;
  UINT msg;
  WPARAM wParam;
  LPARAM lParam;
  PayloadRelease release;
  bool delivered = false;
};

}  // namespace tavrin::ui
