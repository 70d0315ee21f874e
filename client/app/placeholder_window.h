// PlaceholderWindow: what the program runs in place of its main window until
// that window exists. A small skinned window ("Placeholder.xml") saying that
// sign-in, devices and live view are not there yet, with the data folder.
#pragma once

#include <string>

#include "ui/window.h"

namespace tavrin {

class PlaceholderWindow : public ui::Window {
 public:
  explicit PlaceholderWindow(std::string workingDirectory);

  std::string GetWindowClassName() const override { return "PlaceholderWindow"; }
  std::string GetSkinFile() const override { return "Placeholder.xml"; }
  void InitWindow() override;

 private:
  std::string workingDirectory_;
};

}  // namespace tavrin
