// A window with no skin for the tests of parts that need an owner for the
// windows they open.
#pragma once

#include <string>

#include "ui/window.h"

namespace tavrin::testing {

class BlankOwnerWindow : public ui::Window {
 public:
  std::string GetWindowClassName() const override { return "BlankOwnerWindow"; }
  std::string GetSkinFile() const override { return ""; }
};

}  // namespace tavrin::testing
