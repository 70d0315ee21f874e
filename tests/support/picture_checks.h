// Checks on the pictures end-to-end tests grab from the client's windows.
#pragma once

#include <QImage>

#include <vector>

namespace tavrin::testing {

// How many distinct grey levels a picture has, sampling every third pixel:
// a decoded test pattern has many; an empty or cleared widget one or two.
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
