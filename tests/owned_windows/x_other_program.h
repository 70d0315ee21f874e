// Another program on the test's X server, with a connection of its own:
// it moves the input focus as a window manager whose focus follows the
// pointer does, and maps a plain window of its own to click into. Xlib
// stays in the .cc: its macros clash with Qt's and gtest's names.
#pragma once

#include <QRect>

#include <string>

namespace tavrin::testing {

class XOtherProgram {
 public:
  explicit XOtherProgram(const std::string& display);
  ~XOtherProgram();
  XOtherProgram(const XOtherProgram&) = delete;
  XOtherProgram& operator=(const XOtherProgram&) = delete;

  bool ok() const { return display_ != nullptr; }
  // Gives the input focus to a window, as such a window manager does when
  // the pointer enters it.
  void FocusWindow(unsigned long window);
  // The focus follows the pointer wherever it rests, as such a window
  // manager sets it when the pointer is over a window it does not manage
  // (a popup that appears under the pointer).
  void FocusPointerRoot();
  // Maps a window of this program's own over `area` (screen coordinates),
  // with nothing managing it; true once it is viewable.
  bool MapWindow(QRect area);

 private:
  void* display_ = nullptr;  // Display*
  unsigned long window_ = 0;
};

}  // namespace tavrin::testing
