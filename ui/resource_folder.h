// Where skins and images are found: the resource folder holding the skin
// files and the image tree they name.
#pragma once

#include <QString>

namespace tavrin::ui {

// Sets the folder skin files and images are read from (default: found by
// FindDefaultResourceFolder at first use).
void SetResourceFolder(const QString& folder);
QString GetResourceFolder();

// "Velmora" beside the executable (build tree), else <prefix>/share/tavrin/Velmora.
QString FindDefaultResourceFolder();

// An image path from a skin or a window ("\" or "/" separators, relative to
// the resource folder unless absolute) made into a local path. Not for files
// the program wrote: those are read at their own path (ImageCache::GetFile).
QString ResolveResourcePath(const QString& path);

}  // namespace tavrin::ui
