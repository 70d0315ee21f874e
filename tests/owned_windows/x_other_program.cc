/*
 * Acts as a second X client on a Display connection of its own: the constructor opens it,
 * FocusWindow and FocusPointerRoot move the server's input focus, and MapWindow creates one
 * override-redirect window, which the destructor destroys before closing the connection. Every
 * method uses the connection as it is, so ok() has to hold before any of them is called.
 */
#include "tests/owned_windows/x_other_program.h"

// After every other header: Xlib's macros would break them.
#include <X11/Xlib.h>

namespace tavrin::testing {
namespace {
Display* D(void* display) { return static_cast<Display*>(display); }
}  // namespace

XOtherProgram::XOtherProgram(const std::string& display) : display_(XOpenDisplay(display.c_str())) {}

XOtherProgram::~XOtherProgram() {
  if (!display_) return;
  if (window_) XDestroyWindow(D(display_), window_);
  XCloseDisplay(D(display_));
}

void XOtherProgram::FocusWindow(unsigned long window) {
  // XSync waits until the server has carried out the focus change, so the test's next pump already
  // sees it.
  XSetInputFocus(D(display_), window, RevertToPointerRoot, CurrentTime);
  XSync(D(display_), False);
}

void XOtherProgram::FocusPointerRoot() {
  XSetInputFocus(D(display_), PointerRoot, RevertToPointerRoot, CurrentTime);
  XSync(D(display_), False);
}

bool XOtherProgram::MapWindow(QRect area) {
  Display* display = D(display_);
  XSetWindowAttributes attributes{};
  // override_redirect keeps any window manager from managing the window; with ButtonPressMask
  // selected, this connection receives the presses made on it.
  attributes.override_redirect = True;
  attributes.background_pixel = WhitePixel(display, DefaultScreen(display));
  attributes.event_mask = ButtonPressMask;
  window_ = XCreateWindow(display, DefaultRootWindow(display), area.x(), area.y(), unsigned(area.width()),
                          unsigned(area.height()), 0, CopyFromParent, InputOutput, CopyFromParent,
                          CWOverrideRedirect | CWBackPixel | CWEventMask, &attributes);
  XMapRaised(display, window_);
  XSync(display, False);
  XWindowAttributes state{};
  // Viewable needs the window and all its ancestors mapped; false also when its attributes cannot
  // be read.
  return XGetWindowAttributes(display, window_, &state) && state.map_state == IsViewable;
}

}  // namespace tavrin::testing
