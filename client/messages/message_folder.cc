#include "client/messages/message_folder.h"

#include <charconv>
#include <filesystem>
#include <optional>
#include <system_error>
#include <vector>

#include "client/common/server_text_path.h"

namespace tavrin {
namespace fs = std::filesystem;

namespace {

// Deeper trees than this are not made by the program; stop rather than
// recurse without end on a crafted one.
constexpr int kMaxDepth = 32;

bool RemoveTree(const fs::path& dir, int depth) {
  if (depth > kMaxDepth) return false;
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) return false;
  for (const fs::directory_entry& entry : it) {
    const fs::file_status status = entry.symlink_status(ec);
    if (ec) return false;
    if (fs::is_directory(status)) {
      if (!RemoveTree(entry.path(), depth + 1)) return false;
    } else if (!fs::remove(entry.path(), ec) || ec) {  // a link goes as a link
      return false;
    }
  }
  return fs::remove(dir, ec) && !ec;
}

// `path` as a folder strictly below `root` reached through no link, or
// empty when it is not one.
fs::path FolderBelow(const std::string& root, const std::string& path) {
  if (root.empty() || path.empty()) return {};
  const fs::path base = fs::path(root).lexically_normal();
  const fs::path target = fs::path(path).lexically_normal();
  const fs::path relative = target.lexically_relative(base);
  if (relative.empty() || relative == ".") return {};
  fs::path walk = base;
  for (const fs::path& part : relative) {
    if (part.empty()) continue;  // the trailing "/" of a folder path
    if (part == "." || part == "..") return {};
    walk /= part;
    std::error_code ec;
    const fs::file_status status = fs::symlink_status(walk, ec);
    if (ec || !fs::is_directory(status)) return {};  // missing, a file or a link
  }
  return walk;
}

// The second a folder named as MessageFolder names it stands for: the
// decimal form std::to_string writes, nothing more (no sign but a leading
// '-', no leading zero, no other character).
std::optional<int64_t> SecondOfName(const std::string& name) {
  int64_t time = 0;
  const char* end = name.data() + name.size();
  const auto [stop, error] = std::from_chars(name.data(), end, time);
  if (error != std::errc() || stop != end || std::to_string(time) != name) return std::nullopt;
  return time;
}

}  // namespace

std::string DeviceFolder(const std::string& picpath, const std::string& cid) {
  return CidPath(picpath, cid, "/");
}

std::string MessageFolder(const std::string& picpath, const std::string& cid, int64_t timeStamp) {
  const std::string device = DeviceFolder(picpath, cid);
  if (device.empty()) return device;
  return device + std::to_string(timeStamp) + "/";
}

bool DeleteDirectoryTree(const std::string& root, const std::string& path) {
  const fs::path folder = FolderBelow(root, path);
  return !folder.empty() && RemoveTree(folder, 0);
}

bool RemoveFolderIfEmpty(const std::string& root, const std::string& path) {
  const fs::path folder = FolderBelow(root, path);
  std::error_code ec;  // a folder that holds anything is not removed
  return !folder.empty() && fs::remove(folder, ec) && !ec;
}

void RemoveUnnamedMessageFolders(const std::string& picpath, const std::string& cid,
                                 const std::function<bool(int64_t time)>& named) {
  const std::string device = DeviceFolder(picpath, cid);
  const fs::path folder = FolderBelow(picpath, device);
  if (folder.empty()) return;
  // Read whole before anything goes, so the listing never meets a removal.
  std::vector<int64_t> seconds;
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code statusError;
    const fs::file_status status = it->symlink_status(statusError);
    if (statusError || !fs::is_directory(status)) continue;  // a file, or a link (never followed)
    if (const std::optional<int64_t> time = SecondOfName(it->path().filename())) seconds.push_back(*time);
  }
  for (const int64_t time : seconds)
    if (!named(time)) DeleteDirectoryTree(picpath, MessageFolder(picpath, cid, time));
  RemoveFolderIfEmpty(picpath, device);
}

}  // namespace tavrin
