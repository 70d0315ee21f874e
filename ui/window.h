// Window: the base of every skinned window. A subclass names its class and
// skin file, finds its controls by name in InitWindow, reacts to control
// notifications in Notify and to timers, keys, focus loss and numbered
// messages in HandleCustomMessage.
//
//   class LoginDialog : public ui::Window {
//     std::string GetWindowClassName() const override { return "LoginDialog"; }
//     std::string GetSkinFile() const override { return "Login.xml"; }
//     void InitWindow() override { btnLogin_ = FindControl<ui::Button>("btnLogin"); }
//     void Notify(ui::Notification& msg) override {
//       ui::Window::Notify(msg);  // "closebtn", "minbtn", ...
//       if (msg.type == "click" && msg.sender == btnLogin_) ...
//     }
//   };
//   LoginDialog dlg;  dlg.Create(nullptr, "Sign In");  dlg.CenterWindow();
//   int result = dlg.ShowModal();
//
// Everything but PostMessage and the free functions of messages.h runs on the
// user-interface thread.
#pragma once

#include "ui/control.h"
#include "ui/notification.h"
#include "ui/window_message.h"

#include <QPoint>
#include <QRect>

#include <atomic>
#include <map>
#include <memory>
#include <string>
#include <vector>

class QEventLoop;
class QTimer;
class QWidget;

namespace tavrin::ui {

class Container;
class WindowHost;

class Window {
 public:
  Window();
  virtual ~Window();
  Window(const Window&) = delete;
  Window& operator=(const Window&) = delete;

  // ---- What a window class supplies ----
  virtual std::string GetWindowClassName() const = 0;
  // Folder of the skin inside the resource folder; empty: the resource folder.
  virtual std::string GetSkinFolder() const { return ""; }
  virtual std::string GetSkinFile() const = 0;
  // Runs once the skin is built, before Create returns.
  virtual void InitWindow() {}
  // Decodes, off this thread, the images that these skin files (in this
  // window's skin folder) and `images` name, so that the first paint of the
  // windows they make finds them decoded.
  void PrefetchImages(const std::vector<std::string>& skinFiles, const std::vector<std::string>& images) const;
  // Control notifications. The default closes on "click" of "closebtn"
  // (result 2) and minimises, maximises or restores on "minbtn", "maxbtn",
  // "restorebtn"; windows call it from their own Notify. Nothing once the
  // window has gone (its controls went with it).
  virtual void Notify(Notification& msg);
  // Timers (WM_TIMER, wParam = id), keys (WM_KEYDOWN/WM_KEYUP, wParam = key
  // code; WM_CHAR, wParam = character), focus loss (WM_KILLFOCUS, wParam =
  // the window getting the focus or 0) and numbered messages (WM_USER + n).
  virtual LRESULT HandleCustomMessage(UINT msg, WPARAM wParam, LPARAM lParam, bool& handled);
  // Sees every message first, keys included; setting handled stops it there.
  virtual LRESULT MessageHandler(UINT msg, WPARAM wParam, LPARAM lParam, bool& handled);
  // Return and Escape not taken by the above; the default closes on Escape
  // (result 2). True when the key was used.
  virtual bool ResponseDefaultKeyEvent(WPARAM key);
  // The window's close request (Close, WM_CLOSE). Set handled to keep it open.
  virtual void OnClose(int result, bool& handled);
  // System commands: SC_CLOSE (the system's close), SC_MINIMIZE, SC_MAXIMIZE,
  // SC_RESTORE. Set handled to skip the default.
  virtual void OnSysCommand(WPARAM command, bool& handled);
  // The window is going away; its controls still exist.
  virtual void OnDestroy() {}
  // The last call after the window is gone; a window that owns itself may
  // delete itself here.
  virtual void OnFinalMessage() {}
  // Controls for skin class names the toolkit does not know (the client's
  // own controls). Return nullptr to let the toolkit decide.
  virtual Control* CreateControl(const std::string& className);

  // ---- Operations ----
  // Builds the window from its skin; parent may be null. Returns the new
  // handle, or 0 with an error logged when the skin cannot be loaded.
  WindowHandle Create(Window* parent, const std::string& title);
  // Any thread.
  WindowHandle GetHWND() const { return handle_.load(); }
  bool IsWindowAlive() const { return host_ != nullptr; }
  // False once this object is destroyed, for the caller of a handler that a
  // nested loop (a message box's) may outlive: a window that deletes itself
  // when closed goes while the handler is still running.
  std::shared_ptr<const bool> LifeToken() const { return alive_; }
  QWidget* GetHostWidget() const;
  Control* GetRoot() const { return root_; }

  // Shows or hides; taking the focus also raises the window, with the shown
  // windows it owns above it.
  void ShowWindow(bool show = true, bool takeFocus = true);
  bool IsVisible() const;
  // Runs a modal loop until the window closes; returns the close result
  // (-1 when the window does not exist).
  int ShowModal();
  // Shows again, taking the focus, a window that ShowModal runs and that was
  // hidden meanwhile, without making it the newest modal window: a box that
  // was up before it (asked in a loop the window's steps run inside) keeps
  // the keys and stays answerable, raised over it.
  void ShowAgainUnderBoxesUp();
  // Asks the window to close with a result; takes effect from the message
  // queue, after the current handler returns. Any thread.
  void Close(int result = 1);
  // Publishes the window's present size as its least and greatest, so the
  // user cannot resize it (a window drawn for one size only).
  void FixSize();
  void CenterWindow();
  // Moves the window; a popup passes keepInWorkArea to stay on screen.
  void MoveWindow(int x, int y, bool keepInWorkArea = false);
  void ResizeWindow(int width, int height);
  QRect GetWindowRect() const;  // screen coordinates
  QPoint ClientToScreen(QPoint point) const;
  void SetWindowTitle(const std::string& title);
  // Rounds the window's corners (a menu's 3 by 3).
  void SetRoundCorner(int width, int height);
  // A popup (a menu, the calendar), set before Create: shown over its owner
  // with no frame or focus of the window manager's, it has the pointer and
  // the keys while it is open, so whatever window manager runs it stays
  // until a choice, Escape or a press outside it, in any window; such a
  // press gives it WM_KILLFOCUS (wParam: our window under the press, or 0).
  // The focus moving elsewhere (a window manager whose focus follows the
  // pointer moves it as the popup appears) does not end it.
  void SetPopup(bool on) {
    popup_ = on;
    closeOnFocusLoss_ = on;
  }
  // Popups close themselves (result 2) on WM_KILLFOCUS, unless this is
  // switched off or HandleCustomMessage marks WM_KILLFOCUS handled.
  void SetCloseOnFocusLoss(bool on) { closeOnFocusLoss_ = on; }
  // A one-pixel border round the window (menus and other popups), set
  // before Create.
  void SetFramed(bool on) { framed_ = on; }
  static constexpr unsigned kFrameArgb = 0xFF9AA3AD;

  Control* FindControl(const std::string& name) const;
  template <class T>
  T* FindControl(const std::string& name) const {
    return dynamic_cast<T*>(FindControl(name));
  }
  // Builds a sub-tree (a list row, a tab page) from an item file beside the
  // skin; the caller takes ownership. nullptr with an error logged on failure.
  Control* BuildControl(const std::string& file);

  // Sends a notification to Notify now, or posts it (async) for later.
  void SendNotify(Notification& msg, bool async = false);
  void SendNotify(Control* sender, const std::string& type, WPARAM wParam = 0, LPARAM lParam = 0,
                  bool async = false);

  // Window timers by id; a timer repeats until killed or the window goes.
  bool SetTimer(UINT_PTR id, unsigned milliseconds);
  bool KillTimer(UINT_PTR id);
  bool HasTimer(UINT_PTR id) const { return timers_.count(id) != 0; }

  // Posts to this window (any thread); see messages.h for payload ownership.
  bool PostMessage(UINT msg, WPARAM wParam = 0, LPARAM lParam = 0, PayloadRelease release = nullptr);
  // Handles a message now, on the user-interface thread.
  LRESULT SendMessage(UINT msg, WPARAM wParam = 0, LPARAM lParam = 0);
  // The same for another window by its handle, so that inside a window class
  // PostMessage(hwnd, msg, w, l) reaches that window and not this one.
  bool PostMessage(WindowHandle target, UINT msg, WPARAM wParam, LPARAM lParam,
                   PayloadRelease release = nullptr);
  LRESULT SendMessage(WindowHandle target, UINT msg, WPARAM wParam, LPARAM lParam);
  bool SetTimer(WindowHandle target, UINT_PTR id, unsigned milliseconds);
  bool KillTimer(WindowHandle target, UINT_PTR id);

  // Called by the toolkit.
  LRESULT DispatchMessage(UINT msg, WPARAM wParam, LPARAM lParam, bool* handled = nullptr);
  void HostDestroyed();
  void FocusLost();
  // A popup's: a press at a screen point outside it.
  void ClickedOutside(QPoint global);
  bool RouteKey(UINT msg, WPARAM key, LPARAM lParam, bool* consumed);

 private:
  void Destroy(int result);
  QString SkinPath(const std::string& file) const;

  WindowHost* host_ = nullptr;
  Control* root_ = nullptr;
  std::atomic<WindowHandle> handle_{0};  // written on the UI thread, read anywhere
  std::map<UINT_PTR, QTimer*> timers_;  // children of the host
  QEventLoop* modalLoop_ = nullptr;
  int closeResult_ = 0;
  bool closeOnFocusLoss_ = false;
  bool popup_ = false;
  bool framed_ = false;
  bool inDestructor_ = false;
  std::shared_ptr<bool> alive_;
};

// The top-level window that has the keys: the active one, or, while the
// window system has not yet confirmed it, the owner a closing window has
// just handed them to. Null when neither is shown.
QWidget* WindowWithTheKeys();

// Raises a top-level widget, then the shown windows it owns (message boxes
// included) above it, and theirs above them.
void RaiseWithOwnedWindows(QWidget* window);

}  // namespace tavrin::ui
