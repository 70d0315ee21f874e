/*
 * Queries the X server over a connection of its own: TransientFor reads a window's
 * WM_TRANSIENT_FOR hint, StackingOrder lists the root's children in the order XQueryTree returns
 * them (bottom first), and IsAbove compares two positions in that list.
 */
#include "tests/owned_windows/x_stacking.h"

#include <algorithm>

// After every other header: Xlib's macros would break them.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace tavrin::testing {
namespace {
Display* D(void* display) { return static_cast<Display*>(display); }
}  // namespace

XStacking::XStacking(const std::string& display) : display_(XOpenDisplay(display.c_str())) {}

XStacking::~XStacking() {
  if (display_) XCloseDisplay(D(display_));
}

unsigned long XStacking::TransientFor(unsigned long window) {
  Window owner = 0;
  if (!XGetTransientForHint(D(display_), window, &owner)) return 0;
  return owner;
}

std::vector<unsigned long> XStacking::StackingOrder() {
  Window root = 0, parent = 0;
  Window* children = nullptr;
  unsigned int count = 0;
  std::vector<unsigned long> order;
  // Flushes this connection and waits for the server before the query is made.
  XSync(D(display_), False);
  if (!XQueryTree(D(display_), DefaultRootWindow(D(display_)), &root, &parent, &children, &count)) return order;
  order.assign(children, children + count);
  if (children) XFree(children);
  return order;
}

bool XStacking::IsAbove(unsigned long upper, unsigned long lower) {
  const std::vector<unsigned long> order = StackingOrder();
  auto up = std::find(order.begin(), order.end(), upper);
  auto low = std::find(order.begin(), order.end(), lower);
  // Positions, not ids, are compared, and a later entry is higher; a window that is not a direct
  // child of the root gives false.
  return up != order.end() && low != order.end() && up > low;
}

}  // namespace tavrin::testing
