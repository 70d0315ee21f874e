/*
 * Decides whether the screen is composited: any platform other than X11 counts as composited,
 * while on X11 it checks whether some client owns the _NET_WM_CM_S<n> selection for the default
 * screen.
 */
#include "ui/compositing.h"

#include <QGuiApplication>
#include <X11/Xlib.h>

#include <string>

namespace tavrin::ui {

bool XScreenHasCompositor(Display* display, int screen) {
  if (!display) return false;
  const std::string name = "_NET_WM_CM_S" + std::to_string(screen);
  const Atom selection = XInternAtom(display, name.c_str(), False);
  return selection != None && XGetSelectionOwner(display, selection) != None;
}

bool ScreenIsComposited() {
  if (QGuiApplication::platformName() != "xcb") return true;
  auto* x11 = qApp ? qApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
  Display* display = x11 ? x11->display() : nullptr;
  return display && XScreenHasCompositor(display, DefaultScreen(display));
}

}  // namespace tavrin::ui
