#include "client/download/video_file_path.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "client/download/conversion_output.h"

namespace tavrin {

// Joins a folder to FinalAviName and looks files up by the times of their names:
// FindDownloadedFile probes a window of end times with stat, and DeleteDownloadedFiles deletes
// what that probe finds. DeleteReceiverTempFiles scans the folder for numeric ".tmp" names
// instead. The camera parameter is unused, so names depend on the times alone.
std::string MakeVideoFilePath(const std::string& dir, const std::string&, int64_t start, int64_t end) {
  std::string path = dir;
  if (!path.empty() && path.back() != '/') path += '/';
  return path + FinalAviName(start, end);
}

std::string FindDownloadedFile(const std::string& dir, int64_t start, int64_t end, int firstDelta,
                               int lastDelta) {
  // Probes k in rising order, so the earliest matching end wins; -2..1 tries end-2, end-1, end,
  // end+1, and only regular files count.
  for (int k = firstDelta; k <= lastDelta; ++k) {
    const std::string path = MakeVideoFilePath(dir, "", start, end + k);
    struct stat st;
    if (::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) return path;
  }
  return "";
}

int DeleteDownloadedFiles(const std::string& dir, const std::vector<std::pair<int64_t, int64_t>>& ranges) {
  int deleted = 0;
  for (const auto& [start, end] : ranges) {
    const std::string path = FindDownloadedFile(dir, start, end, -2, 1);
    // A row counts only when unlink succeeds; a row with no file is skipped.
    if (!path.empty() && ::unlink(path.c_str()) == 0) ++deleted;
  }
  return deleted;
}

int DeleteReceiverTempFiles(const std::string& dir) {
  int deleted = 0;
  std::error_code ec;
  // With the error_code overload a missing or unreadable folder yields no entries, so the result
  // is 0.
  for (const auto& entry : std::filesystem::directory_iterator(dir, ec)) {
    const std::string name = entry.path().filename().string();
    // Keeps names of 5 to 48 characters ending in ".tmp".
    if (name.size() <= 4 || name.size() > 48 || name.compare(name.size() - 4, 4, ".tmp") != 0) continue;
    // "<seconds>.tmp", or "<seconds>_<number>.tmp" as the receiver names them now.
    const std::string stem = name.substr(0, name.size() - 4);
    const size_t cut = stem.find('_');
    const auto isDigits = [](const std::string& text) {
      return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
    };
    // Splits at the first '_': "12_.tmp" fails on the empty number, and a second '_' fails the
    // digit check.
    const bool digits = cut == std::string::npos ? isDigits(stem)
                                                 : isDigits(stem.substr(0, cut)) && isDigits(stem.substr(cut + 1));
    std::error_code fileEc;
    // Sub-folders and other non-regular entries are skipped, so their contents stay.
    if (digits && entry.is_regular_file(fileEc) && std::filesystem::remove(entry.path(), fileEc)) ++deleted;
  }
  return deleted;
}

}  // namespace tavrin
