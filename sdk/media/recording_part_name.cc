#include "sdk/media/recording_part_name.h"

#include <algorithm>
#include <cerrno>

#include "base/logging.h"
#include "sdk/media/rename_no_replace.h"

namespace tavrin {

std::string JoinPath(const std::string& dir, const std::string& name) {
  if (dir.empty()) return name;
  return dir.back() == '/' ? dir + name : dir + "/" + name;
}

std::string RecordingPartFileName(int64_t start, int64_t seconds) {
  return std::to_string(start) + "-" + std::to_string(seconds) + ".avi";
}

std::string NameRecordingPart(const std::string& workingPath, const std::string& dir, int64_t start,
                              int64_t seconds, const char* logTag) {
  const int64_t length = std::max<int64_t>(1, seconds);
  const auto pathOf = [&](int64_t k) { return JoinPath(dir, RecordingPartFileName(start + k, length)); };
  // Each name tried and refused is a file in the folder: the tries are
  // bounded by what the folder holds, whatever length a file claims.
  for (int64_t k = 0; k < length; ++k) {
    const std::string path = pathOf(k);
    if (RenameNoReplace(workingPath, path)) {
      if (k > 0) {
        TAVRIN_LOG(LS_WARNING) << logTag << "name " << pathOf(0) << " taken by another file, " << workingPath
                               << " named " << path << " instead (starts " << k << " s late)";
      }
      return path;
    }
    if (errno != EEXIST) return {};
  }
  errno = EEXIST;
  return {};
}

}  // namespace tavrin
