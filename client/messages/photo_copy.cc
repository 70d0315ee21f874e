#include "client/messages/photo_copy.h"

#include <cstdio>
#include <ctime>
#include <filesystem>
#include <system_error>

#include "client/messages/message_folder.h"
#include "client/common/server_text_path.h"

namespace tavrin {
namespace fs = std::filesystem;

std::string PhotoCopyPath(const std::string& picpath, const std::string& cid, int64_t timeStamp,
                          int index) {
  if (index < 0 || index > 2) return std::string();
  const std::time_t t = static_cast<std::time_t>(timeStamp);
  std::tm tm{};
  if (!localtime_r(&t, &tm)) return std::string();
  char suffix[64];
  std::snprintf(suffix, sizeof suffix, "_%d_%02d_%02d_%02d_%02d_%02d_%d.jpg", tm.tm_year + 1900,
                tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, index + 1);
  return CidPath(picpath, cid, suffix);
}

std::string SavePhotoCopy(const std::string& picpath, const std::string& cid, int64_t timeStamp,
                          int index) {
  const std::string folder = MessageFolder(picpath, cid, timeStamp);
  const std::string destination = PhotoCopyPath(picpath, cid, timeStamp, index);
  if (folder.empty() || destination.empty()) return std::string();
  const std::string source = folder + std::to_string(index + 1) + ".jpg";
  std::error_code ec;
  if (!fs::is_regular_file(source, ec)) return std::string();
  // Replace a link at the destination rather than write through it.
  if (fs::is_symlink(fs::symlink_status(destination, ec))) fs::remove(destination, ec);
  if (!fs::copy_file(source, destination, fs::copy_options::overwrite_existing, ec) || ec) {
    return std::string();
  }
  return destination;
}

}  // namespace tavrin
