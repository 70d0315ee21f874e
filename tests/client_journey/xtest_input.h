// A user's mouse and keys, made by the X server itself (XTest): the events
// reach the program as they do from real devices, so the window system's
// stacking, Qt's modal blocking, hit testing and focus all apply. Places
// come from the widgets in-process. Xlib stays in the .cc: its macros
// (None, Bool, Status) clash with Qt's and gtest's names.
#pragma once

#include <QPoint>
#include <QWidget>

#include <string>

namespace tavrin::testing {

class XTestInput {
 public:
  explicit XTestInput(const std::string& display);
  ~XTestInput();
  XTestInput(const XTestInput&) = delete;
  XTestInput& operator=(const XTestInput&) = delete;

  // False when the display cannot be opened or has no XTest.
  bool ok() const;

  // The widget's point on the screen; `local` defaults to its centre.
  static QPoint OnScreen(QWidget* widget, QPoint local = QPoint(-1, -1));

  void MoveTo(QPoint at);
  // A press and its release go out together, as from a hand, which does not
  // wait for the program: handling the press may run a modal loop (a menu
  // item acts on the press), and a release held back until that loop ends
  // would leave the button down, so the next press there is not one.
  void Click(QWidget* widget, QPoint local = QPoint(-1, -1), int button = 1);
  // The same at a point of the screen, whatever window is there.
  void ClickAt(QPoint onScreen, int button = 1);
  void DoubleClick(QWidget* widget, QPoint local = QPoint(-1, -1));
  // Pressed at `from`, moved to `to` in steps, released there.
  void Drag(QWidget* widget, QPoint from, QPoint to);
  // Types printable ASCII on the server's layout, with Shift where the
  // character sits on the shifted level.
  void Type(const std::string& text);
  // One key by its X name ("Return", "Escape", "Tab"), after modifiers
  // named before it with "+" ("Control_L+a").
  void Key(const std::string& name);
  // The pointer's buttons the X server holds down (Button1Mask...).
  unsigned ButtonsHeld();

 private:
  void TapKeySym(unsigned long sym);
  void HoldKeySym(unsigned long sym, bool down);
  void Button(int button, bool down);
  void Flush();

  void* display_ = nullptr;  // Display*
};

}  // namespace tavrin::testing
