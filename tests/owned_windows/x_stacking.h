// Reads what the X server itself holds about top-level windows: the
// transient-for relation and the stacking order. Xlib stays in the .cc: its
// macros clash with Qt's and gtest's names.
#pragma once

#include <string>
#include <vector>

namespace tavrin::testing {

class XStacking {
 public:
  explicit XStacking(const std::string& display);
  ~XStacking();
  XStacking(const XStacking&) = delete;
  XStacking& operator=(const XStacking&) = delete;

  bool ok() const { return display_ != nullptr; }
  // WM_TRANSIENT_FOR of a window, 0 when it has none.
  unsigned long TransientFor(unsigned long window);
  // The root's children, bottom first, as the server stacks them.
  std::vector<unsigned long> StackingOrder();
  // Both are root children and `upper` is stacked above `lower`.
  bool IsAbove(unsigned long upper, unsigned long lower);

 private:
  void* display_ = nullptr;  // Display*
};

}  // namespace tavrin::testing
