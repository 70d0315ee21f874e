#include "client/download/video_file_path.h"

#include <sys/stat.h>

#include "client/download/conversion_output.h"

namespace tavrin {

std::string MakeVideoFilePath(const std::string& dir, const std::string&, int64_t start, int64_t end) {
  std::string path = dir;
  if (!path.empty() && path.back() != '/') path += '/';
  return path + FinalAviName(start, end);
}

std::string FindDownloadedFile(const std::string& dir, int64_t start, int64_t end, int firstDelta,
                               int lastDelta) {
  for (int k = firstDelta; k <= lastDelta; ++k) {
    const std::string path = MakeVideoFilePath(dir, "", start, end + k);
    struct stat st;
    if (::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) return path;
  }
  return "";
}

}  // namespace tavrin
