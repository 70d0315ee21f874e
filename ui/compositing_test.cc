// The compositing manager check against a real X server: Xvfb runs none
// until a client takes the screen's compositing selection, as a compositing
// manager does when it starts.
#include "ui/compositing.h"

#include <gtest/gtest.h>

#include "tests/support/xvfb_server.h"

// Last: Xlib defines macros (None, Bool, Status) that other headers use as names.
#include <X11/Xlib.h>

namespace tavrin::ui {
namespace {

TEST(Compositing, AScreenIsCompositedOnlyWhileItsSelectionIsOwned) {
  testing::XvfbServer xvfb;
  if (!xvfb.Start("320x240x24")) GTEST_SKIP() << "no Xvfb";
  Display* display = XOpenDisplay(xvfb.name().c_str());
  ASSERT_NE(display, nullptr);
  EXPECT_FALSE(XScreenHasCompositor(display, 0));

  // A stand-in compositing manager on its own connection owns the selection.
  Display* manager = XOpenDisplay(xvfb.name().c_str());
  ASSERT_NE(manager, nullptr);
  const Window owner = XCreateSimpleWindow(manager, DefaultRootWindow(manager), 0, 0, 1, 1, 0, 0, 0);
  XSetSelectionOwner(manager, XInternAtom(manager, "_NET_WM_CM_S0", False), owner, CurrentTime);
  XSync(manager, False);
  EXPECT_TRUE(XScreenHasCompositor(display, 0));
  EXPECT_FALSE(XScreenHasCompositor(display, 1)) << "another screen's selection is its own";

  XCloseDisplay(manager);  // the manager goes, and its selection with it
  XSync(display, False);
  EXPECT_FALSE(XScreenHasCompositor(display, 0));
  EXPECT_FALSE(XScreenHasCompositor(nullptr, 0));
  XCloseDisplay(display);
}

}  // namespace
}  // namespace tavrin::ui
