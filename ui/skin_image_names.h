// The image files a skin file names in its properties (an image
// description's file, or a bare image file name), for prefetching them
// before the skin's window first paints.
#pragma once

#include <QString>

#include <vector>

namespace tavrin::ui {

// In the order first named, each once; empty when the file cannot be read.
std::vector<QString> ImagesNamedInSkin(const QString& skinPath);

}  // namespace tavrin::ui
