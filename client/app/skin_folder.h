// Finding the "Velmora" skin folder: beside the executable (the build tree
// links it there), else under the install prefix.
#pragma once

#include <string>

namespace tavrin {

inline constexpr char kSkinFolderName[] = "Velmora";

// The first existing folder of: exeDir/Velmora, exeDir/../share/tavrin/Velmora,
// installDataDir/tavrin/Velmora. Empty when none exists.
std::string FindSkinFolder(const std::string& exeDir, const std::string& installDataDir);

// The folder of the running executable (from /proc/self/exe).
std::string ExecutableDirectory();

}  // namespace tavrin
