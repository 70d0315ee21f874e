#include "client/download/conversion_output.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <system_error>

#include "base/qzt_log.h"
#include "base/time_format.h"

namespace tavrin {
namespace {

constexpr char kWorkDirPrefix[] = ".converting-";

// An exclusive lock on the folder `path`: the descriptor, or -1 when it is
// held elsewhere or cannot be taken.
int LockFolder(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return -1;
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

int RemoveStaleConversionFolders(const std::string& finalDir) {
  int removed = 0;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(finalDir, ec)) {
    const std::string name = entry.path().filename().string();
    std::error_code typeEc;
    if (name.rfind(kWorkDirPrefix, 0) != 0 || !entry.is_directory(typeEc) || entry.is_symlink(typeEc)) continue;
    const std::string path = entry.path().string();
    const int lock = LockFolder(path);
    if (lock < 0) continue;  // a conversion works in it
    std::error_code removeEc;
    std::filesystem::remove_all(path, removeEc);
    ::close(lock);
    if (removeEc) {
      QZT_LOG(2) << "cannot remove the stale conversion folder " << path << ": " << removeEc.message();
    } else {
      QZT_LOG(1) << "removed the stale conversion folder " << path;
      ++removed;
    }
  }
  return removed;
}

std::string FinalAviName(int64_t startSeconds, int64_t endSeconds) {
  constexpr uint64_t kUs = 1000000;
  return FormatTime(static_cast<uint64_t>(startSeconds) * kUs, false) + "-" +
         FormatTime(static_cast<uint64_t>(endSeconds) * kUs, false) + ".avi";
}

ConversionOutput::~ConversionOutput() { RemoveWorkDir(); }

bool ConversionOutput::Prepare(const std::string& finalDir) {
  RemoveWorkDir();
  finalDir_ = finalDir;
  while (finalDir_.size() > 1 && finalDir_.back() == '/') finalDir_.pop_back();
  std::error_code ec;
  std::filesystem::create_directories(finalDir_, ec);
  std::string pattern = finalDir_ + "/" + kWorkDirPrefix + "XXXXXX";
  if (mkdtemp(pattern.data()) == nullptr) {
    QZT_LOG(2) << "Covert2AVI: cannot make a working folder in " << finalDir_;
    return false;
  }
  workDir_ = pattern;
  workDirLock_ = LockFolder(workDir_);
  if (workDirLock_ < 0) {
    // Taken from under us: another process cleaned it as stale.
    QZT_LOG(2) << "Covert2AVI: cannot lock the working folder " << workDir_;
    RemoveWorkDir();
    return false;
  }
  return true;
}

bool ConversionOutput::Finish(const std::string& name) {
  if (workDir_.empty() || name.empty() || name.find('/') != std::string::npos) return false;
  const std::string from = workDir_ + "/" + name;
  struct stat st;
  if (stat(from.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size <= 0) {
    QZT_LOG(2) << "Covert2AVI: no file after Stop: " << name;
    return false;
  }
  const std::string to = finalDir_ + "/" + name;
  if (std::rename(from.c_str(), to.c_str()) != 0) {
    QZT_LOG(2) << "stop error:" << to;
    return false;
  }
  finalPath_ = to;
  return true;
}

void ConversionOutput::RemoveWorkDir() {
  if (workDir_.empty()) return;
  // Once the file has moved out the folder is empty: one rmdir, where a
  // walk of it would stat, open and list it first.
  std::error_code ec;
  if (rmdir(workDir_.c_str()) != 0) std::filesystem::remove_all(workDir_, ec);
  workDir_.clear();
  // Unlocked only once gone, so no cleaner ever takes a folder in use.
  if (workDirLock_ >= 0) ::close(workDirLock_);
  workDirLock_ = -1;
}

}  // namespace tavrin
