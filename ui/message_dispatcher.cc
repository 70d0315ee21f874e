// Posted message delivery, window registry and key routing. The registry is
// the one lock shared with posting threads: a post either finds the window
// registered (and the event reaches the dispatcher) or frees its payload.
#include "ui/message_dispatcher.h"

#include "ui/messages.h"
#include "ui/posted_message.h"
#include "ui/window.h"
#include "ui/window_host.h"

#include <QApplication>
#include <QKeyEvent>
#include <QThread>

#include <mutex>
#include <unordered_map>

namespace tavrin::ui {
namespace {

// Every field is read or written only while holding lock, so a posting thread sees a window's
// registration and the dispatcher's existence consistently with the user-interface thread that
// adds or removes them.
struct Registry {
  std::mutex lock;  // guards windows, nextHandle and dispatcher
  std::unordered_map<WindowHandle, Window*> windows;
  WindowHandle nextHandle = 1;
  MessageDispatcher* dispatcher = nullptr;
};

Registry& Reg() {
  // The registry is leaked on purpose, so windows or threads torn down during static destruction
  // can still lock and read it.
  static Registry* registry = new Registry;  // outlives every window and thread
  return *registry;
}

// Letters and digits keep their Qt code, which matches the virtual key (Qt::Key_A is 'A').
// Function keys count up from 0x70, so F5 gives 0x74. Any key not listed becomes 0 but is still
// routed as a key message.
WPARAM ToVirtualKey(int key) {
  if ((key >= Qt::Key_A && key <= Qt::Key_Z) || (key >= Qt::Key_0 && key <= Qt::Key_9))
    return WPARAM(key);
  if (key >= Qt::Key_F1 && key <= Qt::Key_F24) return 0x70 + WPARAM(key - Qt::Key_F1);
  switch (key) {
    case Qt::Key_Return:
    case Qt::Key_Enter: return VK_RETURN;
    case Qt::Key_Escape: return VK_ESCAPE;
    case Qt::Key_Backspace: return VK_BACK;
    case Qt::Key_Tab: return VK_TAB;
    case Qt::Key_Space: return 0x20;
    case Qt::Key_Left: return VK_LEFT;
    case Qt::Key_Up: return VK_UP;
    case Qt::Key_Right: return VK_RIGHT;
    case Qt::Key_Down: return VK_DOWN;
    case Qt::Key_Delete: return VK_DELETE;
    case Qt::Key_Shift: return 0x10;
    case Qt::Key_Control: return 0x11;
    case Qt::Key_Alt: return 0x12;
    default: return 0;
  }
}

}  // namespace

// Parented to the application object, so it is deleted with it. The application-wide filter makes
// every widget's key events pass through eventFilter.
MessageDispatcher::MessageDispatcher() : QObject(QCoreApplication::instance()) {
  qApp->installEventFilter(this);
}

MessageDispatcher::~MessageDispatcher() {
  // Cleared under the lock, so a PostMessage racing this either posted before it or sees no
  // dispatcher and releases its payload itself.
  std::lock_guard<std::mutex> guard(Reg().lock);
  Reg().dispatcher = nullptr;
  // Undelivered messages are deleted with this object; their payloads go too.
}

MessageDispatcher* MessageDispatcher::Instance() {
  std::lock_guard<std::mutex> guard(Reg().lock);
  if (!Reg().dispatcher) Reg().dispatcher = new MessageDispatcher;
  return Reg().dispatcher;
}

MessageDispatcher* MessageDispatcher::Existing() { return Reg().dispatcher; }

// On the user-interface thread fn runs inline, because a blocking queued call there would wait on
// itself forever.
void MessageDispatcher::RunBlocking(const std::function<void()>& fn) {
  if (IsUiThread()) {
    fn();
    return;
  }
  QMetaObject::invokeMethod(this, fn, Qt::BlockingQueuedConnection);
}

void MessageDispatcher::RunLater(std::function<void()> fn) {
  QMetaObject::invokeMethod(this, std::move(fn), Qt::QueuedConnection);
}

void MessageDispatcher::customEvent(QEvent* event) {
  if (event->type() != PostedMessage::EventType()) return;
  auto* posted = static_cast<PostedMessage*>(event);
  // The window is looked up again at delivery, because it may have been unregistered after the
  // post.
  Window* window = FindWindow(posted->target);
  if (!window) return;  // gone: the event's destructor frees the payload
  // From here the payload is the receiving window's to free, not the event's.
  posted->delivered = true;
  window->DispatchMessage(posted->msg, posted->wParam, posted->lParam);
}

bool MessageDispatcher::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() != QEvent::KeyPress && event->type() != QEvent::KeyRelease) return false;
  auto* widget = qobject_cast<QWidget*>(watched);
  if (!widget) return false;
  // A key the focus widget ignores travels up to its parents; route it once.
  auto* key = static_cast<QKeyEvent*>(event);
  // Qt re-sends a key a widget ignored to its parent using the same event object. If this widget
  // is an ancestor of the last receiver and the key and timestamp match, it is that same key
  // travelling up. It passes through unrouted.
  const KeySeen seen{event, event->type(), key->key(), key->timestamp()};
  if (seen == lastKey_ && lastKeyReceiver_ && widget != lastKeyReceiver_ &&
      widget->isAncestorOf(lastKeyReceiver_))
    return false;
  lastKey_ = seen;
  lastKeyReceiver_ = widget;
  auto* host = dynamic_cast<WindowHost*>(widget->window());
  if (!host) return false;
  // Only the Alt modifier is carried, as kKeyAltDown in lParam; Shift and Control reach the window
  // only as their own key presses.
  LPARAM lParam = (key->modifiers() & Qt::AltModifier) ? kKeyAltDown : 0;
  bool consumed = false;
  Window* window = host->GetOwner();
  if (event->type() == QEvent::KeyPress) {
    window->RouteKey(WM_KEYDOWN, ToVirtualKey(key->key()), lParam, &consumed);
    // The character goes only when the key-down was not consumed, and as its first UTF-16 unit.
    // Returning consumed stops Qt from delivering the key any further.
    if (!consumed && !key->text().isEmpty())
      window->RouteKey(WM_CHAR, WPARAM(key->text().at(0).unicode()), lParam, &consumed);
  } else {
    window->RouteKey(WM_KEYUP, ToVirtualKey(key->key()), lParam, &consumed);
  }
  return consumed;
}

bool IsUiThread() {
  auto* app = QCoreApplication::instance();
  // False before the application object exists, so early callers take the cross-thread paths.
  return app && QThread::currentThread() == app->thread();
}

WindowHandle RegisterWindow(Window* window) {
  // The dispatcher is created before the lock is taken, because Instance locks the same
  // non-recursive mutex.
  MessageDispatcher::Instance();
  std::lock_guard<std::mutex> guard(Reg().lock);
  // Handles start at 1 and are never reused, so 0 never names a window and a stale handle cannot
  // reach a newer one.
  WindowHandle handle = Reg().nextHandle++;
  Reg().windows[handle] = window;
  return handle;
}

void UnregisterWindow(WindowHandle handle) {
  std::lock_guard<std::mutex> guard(Reg().lock);
  Reg().windows.erase(handle);
}

Window* FindWindow(WindowHandle handle) {
  std::lock_guard<std::mutex> guard(Reg().lock);
  auto it = Reg().windows.find(handle);
  // The pointer is returned after the lock is dropped, so it stays usable only on the
  // user-interface thread, where windows unregister.
  return it == Reg().windows.end() ? nullptr : it->second;
}

bool IsWindow(WindowHandle handle) {
  std::lock_guard<std::mutex> guard(Reg().lock);
  return handle != 0 && Reg().windows.count(handle) != 0;
}

bool PostMessage(WindowHandle target, UINT msg, WPARAM wParam, LPARAM lParam,
                 PayloadRelease release) {
  {
    std::lock_guard<std::mutex> guard(Reg().lock);
    // The event is posted while the lock is held, so the dispatcher cannot be destroyed between
    // this check and postEvent, which takes ownership of the event.
    if (Reg().dispatcher && Reg().windows.count(target)) {
      QCoreApplication::postEvent(Reg().dispatcher,
                                  new PostedMessage(target, msg, wParam, lParam, release));
      return true;
    }
  }
  // Release runs outside the lock, and the sender gets false with the payload already freed.
  if (release) release(wParam, lParam);
  return false;
}

LRESULT SendMessage(WindowHandle target, UINT msg, WPARAM wParam, LPARAM lParam) {
  MessageDispatcher* dispatcher = nullptr;
  {
    std::lock_guard<std::mutex> guard(Reg().lock);
    dispatcher = Reg().dispatcher;
    if (!dispatcher || !Reg().windows.count(target)) return 0;
  }
  LRESULT result = 0;
  // The window is looked up again inside, since it may close before a worker's blocking call runs.
  // A window gone by then leaves the result 0.
  dispatcher->RunBlocking([&] {
    if (Window* window = FindWindow(target)) result = window->DispatchMessage(msg, wParam, lParam);
  });
  return result;
}

bool RunOnUiThreadBlocking(const std::function<void()>& fn) {
  // On the user-interface thread fn runs even when no dispatcher exists yet.
  if (IsUiThread()) {
    fn();
    return true;
  }
  MessageDispatcher* dispatcher = nullptr;
  {
    std::lock_guard<std::mutex> guard(Reg().lock);
    dispatcher = Reg().dispatcher;
  }
  if (!dispatcher) return false;
  dispatcher->RunBlocking(fn);
  return true;
}

static bool RunOnWindow(WindowHandle target, const std::function<bool(Window*)>& fn) {
  MessageDispatcher* dispatcher = nullptr;
  {
    std::lock_guard<std::mutex> guard(Reg().lock);
    dispatcher = Reg().dispatcher;
    if (!dispatcher || !Reg().windows.count(target)) return false;
  }
  // Run inline, the call returns fn's own result. From another thread it is queued and reports
  // true at once; fn's result is lost, and nothing runs if the window closes first.
  if (IsUiThread()) {
    Window* window = FindWindow(target);
    return window && fn(window);
  }
  dispatcher->RunLater([target, fn] {
    if (Window* window = FindWindow(target)) fn(window);
  });
  return true;
}

void PostQuitMessage(int code) {
  // With no application object this does nothing.
  if (auto* app = QCoreApplication::instance())
    QMetaObject::invokeMethod(app, [code] { QCoreApplication::exit(code); }, Qt::QueuedConnection);
}

bool SetTimer(WindowHandle target, UINT_PTR id, unsigned milliseconds) {
  return RunOnWindow(target, [=](Window* w) { return w->SetTimer(id, milliseconds); });
}

bool KillTimer(WindowHandle target, UINT_PTR id) {
  return RunOnWindow(target, [=](Window* w) { return w->KillTimer(id); });
}

}  // namespace tavrin::ui
