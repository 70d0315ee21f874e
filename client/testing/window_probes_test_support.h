// Probes for the end-to-end tests of the program's windows: the open window
// of a class among the top-level widgets, and how varied a picture is.
#pragma once

#include <QApplication>
#include <QImage>
#include <QWidget>

#include <vector>

#include "ui/window.h"
#include "ui/window_host.h"

namespace tavrin::testing {

// The visible window of a class, or null.
inline ui::Window* OpenWindow(const char* className) {
  for (QWidget* widget : QApplication::topLevelWidgets())
    if (widget->isVisible() && widget->objectName() == className)
      if (auto* host = dynamic_cast<ui::WindowHost*>(widget)) return host->GetOwner();
  return nullptr;
}

// How many distinct grey levels a picture has (a decoded test pattern has
// many; an empty or cleared widget one or two).
inline int GreyLevels(const QImage& image) {
  std::vector<bool> seen(256, false);
  int levels = 0;
  for (int y = 0; y < image.height(); y += 3)
    for (int x = 0; x < image.width(); x += 3) {
      const int grey = qGray(image.pixel(x, y));
      if (!seen[grey]) seen[grey] = true, ++levels;
    }
  return levels;
}

}  // namespace tavrin::testing
