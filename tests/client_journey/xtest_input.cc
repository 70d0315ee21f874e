/*
 * Drives synthetic mouse and keyboard input into the X server through the XTest extension on a
 * named display, for client tests. Widget-relative points are mapped to global screen coordinates,
 * and clicks, drags and key taps are built from raw press and release events. Most actions end
 * with Flush, which waits for the server with XSync and then calls Pump. Call ok() first: every
 * method except ok and the destructor assumes the display opened.
 */
#include "tests/client_journey/xtest_input.h"

#include "client/testing/client_window_test_support.h"

#include <vector>

// After every Qt header: Xlib's macros would break them.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace tavrin::testing {
namespace {

Display* D(void* display) { return static_cast<Display*>(display); }

}  // namespace

XTestInput::XTestInput(const std::string& display) : display_(XOpenDisplay(display.c_str())) {}

XTestInput::~XTestInput() {
  if (display_) XCloseDisplay(D(display_));
}

bool XTestInput::ok() const {
  int event = 0, error = 0, major = 0, minor = 0;
  return display_ && XTestQueryExtension(D(display_), &event, &error, &major, &minor);
}

QPoint XTestInput::OnScreen(QWidget* widget, QPoint local) {
  // The point (-1, -1) means the widget's centre.
  if (local == QPoint(-1, -1)) local = widget->rect().center();
  return widget->mapToGlobal(local);
}

void XTestInput::MoveTo(QPoint at) {
  // Screen -1 tells XTest to use the current screen.
  XTestFakeMotionEvent(D(display_), -1, at.x(), at.y(), CurrentTime);
  Flush();
}

void XTestInput::Click(QWidget* widget, QPoint local, int button) { ClickAt(OnScreen(widget, local), button); }

void XTestInput::ClickAt(QPoint onScreen, int button) {
  MoveTo(onScreen);
  Button(button, true);
  Button(button, false);
  Flush();
}

void XTestInput::DoubleClick(QWidget* widget, QPoint local) {
  MoveTo(OnScreen(widget, local));
  for (int i = 0; i < 2; ++i) {
    Button(1, true);
    Button(1, false);
  }
  Flush();
}

void XTestInput::Drag(QWidget* widget, QPoint from, QPoint to) {
  MoveTo(OnScreen(widget, from));
  Button(1, true);
  // Flushing here delivers the press before any motion.
  Flush();
  constexpr int kSteps = 8;
  // Eight steps, e.g. from (0,0) to (80,0) visit x = 10, 20, … 80, so the last step lands exactly
  // on the target.
  for (int i = 1; i <= kSteps; ++i) MoveTo(OnScreen(widget, from + (to - from) * i / kSteps));
  Button(1, false);
  Flush();
}

void XTestInput::Type(const std::string& text) {
  for (char c : text) {
    // Latin-1 keysyms equal their character codes.
    TapKeySym(static_cast<unsigned char>(c));
  }
}

void XTestInput::Key(const std::string& name) {
  std::vector<KeySym> modifiers;
  size_t from = 0;
  // A name such as "Control_L+Shift_L+a" yields the modifiers Control_L and Shift_L, and the final
  // key a.
  for (size_t plus = name.find('+'); plus != std::string::npos; from = plus + 1, plus = name.find('+', from))
    modifiers.push_back(XStringToKeysym(name.substr(from, plus - from).c_str()));
  for (KeySym m : modifiers) HoldKeySym(m, true);
  TapKeySym(XStringToKeysym(name.substr(from).c_str()));
  // Modifiers are released in reverse order of pressing.
  for (auto m = modifiers.rbegin(); m != modifiers.rend(); ++m) HoldKeySym(*m, false);
  Flush();
}

void XTestInput::HoldKeySym(unsigned long sym, bool down) {
  // A keysym with no keycode is silently skipped.
  if (const KeyCode code = XKeysymToKeycode(D(display_), sym))
    XTestFakeKeyEvent(D(display_), code, down ? True : False, CurrentTime);
}

void XTestInput::TapKeySym(unsigned long sym) {
  Display* d = D(display_);
  const KeyCode code = XKeysymToKeycode(d, sym);
  if (code == 0) return;
  int perCode = 0;
  KeySym* syms = XGetKeyboardMapping(d, code, 1, &perCode);
  // Shift is held when the keysym is not the unshifted entry for its keycode, e.g. 'A' on a layout
  // that maps 'a' to that key.
  const bool shift = syms && perCode > 0 && syms[0] != sym;
  if (syms) XFree(syms);
  const KeyCode shiftCode = XKeysymToKeycode(d, XK_Shift_L);
  if (shift) XTestFakeKeyEvent(d, shiftCode, True, CurrentTime);
  XTestFakeKeyEvent(d, code, True, CurrentTime);
  XTestFakeKeyEvent(d, code, False, CurrentTime);
  if (shift) XTestFakeKeyEvent(d, shiftCode, False, CurrentTime);
  Flush();
}

unsigned XTestInput::ButtonsHeld() {
  Window root = 0, child = 0;
  int rootX = 0, rootY = 0, x = 0, y = 0;
  unsigned mask = 0;
  XQueryPointer(D(display_), DefaultRootWindow(D(display_)), &root, &child, &rootX, &rootY, &x, &y, &mask);
  // Only buttons 1 to 3 are reported.
  return mask & (Button1Mask | Button2Mask | Button3Mask);
}

void XTestInput::Button(int button, bool down) {
  XTestFakeButtonEvent(D(display_), static_cast<unsigned>(button), down ? True : False, CurrentTime);
}

void XTestInput::Flush() {
  XSync(D(display_), False);
  Pump();
}

}  // namespace tavrin::testing
