// Posted message event.
#include "ui/posted_message.h"

namespace tavrin::ui {

QEvent::Type PostedMessage::EventType() {
  // Registered once, on first use, so every message carries the same type.
  static const QEvent::Type type = QEvent::Type(QEvent::registerEventType());
  return type;
}

PostedMessage::PostedMessage(WindowHandle t, UINT m, WPARAM w, LPARAM l, PayloadRelease r)
    : QEvent(EventType()), target(t), msg(m), wParam(w), lParam(l), release(r) {}

PostedMessage::~PostedMessage() {
  // A message dropped before delivery, such as one still queued when it is destroyed, gives its
  // payload to the release callback.
  if (!delivered && release) release(wParam, lParam);
}

}  // namespace tavrin::ui
