// Finding the "Velmora" skin folder.
#include "client/app/skin_folder.h"

#include <filesystem>
#include <system_error>

namespace tavrin {

std::string FindSkinFolder(const std::string& exeDir, const std::string& installDataDir) {
  namespace fs = std::filesystem;
  std::string candidates[3];
  int count = 0;
  // An empty exeDir skips both candidates built on it, which would otherwise resolve against the
  // working directory.
  if (!exeDir.empty()) {
    candidates[count++] = (fs::path(exeDir) / kSkinFolderName).string();
    candidates[count++] = (fs::path(exeDir) / ".." / "share" / "tavrin" / kSkinFolderName).string();
  }
  if (!installDataDir.empty())
    candidates[count++] = (fs::path(installDataDir) / "tavrin" / kSkinFolderName).string();
  for (int k = 0; k < count; ++k) {
    std::error_code ec;
    if (!fs::is_directory(candidates[k], ec)) continue;
    // weakly_canonical folds the ".." of the second candidate, so
    // prefix/bin/../share/tavrin/Velmora becomes prefix/share/tavrin/Velmora. On failure the path
    // is returned as built.
    fs::path canonical = fs::weakly_canonical(candidates[k], ec);
    return ec ? candidates[k] : canonical.string();
  }
  return {};
}

std::string ExecutableDirectory() {
  std::error_code ec;
  std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  // The result is empty when /proc/self/exe cannot be read.
  return ec ? std::string() : exe.parent_path().string();
}

}  // namespace tavrin
