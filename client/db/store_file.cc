// Client.db's file: its rights, and keeping an unusable one aside.
#include "client/db/store_file.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "base/qzt_log.h"

namespace tavrin {
namespace {

bool Exists(const std::string& path) {
  struct stat st{};
  return ::lstat(path.c_str(), &st) == 0;
}

std::string TimeSuffix(int64_t now) {
  const std::time_t t = static_cast<std::time_t>(now);
  std::tm local{};
  localtime_r(&t, &local);
  char text[32];
  std::strftime(text, sizeof text, "%Y%m%d-%H%M%S", &local);
  return text;
}

}  // namespace

void CreateOwnerOnly(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd >= 0) {
    ::close(fd);
    return;
  }
  if (errno != EEXIST) return;
  fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) return;
  struct stat st{};
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid() && (st.st_mode & 077) != 0) {
    if (::fchmod(fd, st.st_mode & 0700) == 0)
      QZT_LOG(1) << "DB: " << path << " was open to other users; now its owner's alone";
  }
  ::close(fd);
}

bool StoreFileWritable(const std::string& path) {
  sqlite3_vfs* vfs = sqlite3_vfs_find(nullptr);
  int writable = 0;
  return vfs && vfs->xAccess(vfs, path.c_str(), SQLITE_ACCESS_READWRITE, &writable) == SQLITE_OK && writable != 0;
}

std::string WhyNotWritable(const std::string& path) {
  // Asked by name: opening the file here and closing it would drop the
  // locks SQLite holds on it.
  if (::access(path.c_str(), W_OK) != 0) return std::strerror(errno);
  const size_t slash = path.rfind('/');
  const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  if (::access(folder.c_str(), W_OK) != 0) return std::string("its folder: ") + std::strerror(errno);
  return {};
}

std::string ReadOnlyReason(const std::string& path) {
  const std::string why = WhyNotWritable(path);
  return "the file can only be read" + (why.empty() ? "" : " (" + why + ")");
}

std::string KeepBrokenFileAside(const std::string& path, int64_t now, std::string* error) {
  const std::string base = path + ".broken-" + TimeSuffix(now);
  std::string target = base;
  for (int n = 2; Exists(target) || Exists(target + "-journal"); ++n) {
    if (n > 1000) {
      *error = "no free name beside " + base;
      return {};
    }
    target = base + "-" + std::to_string(n);
  }
  if (std::rename(path.c_str(), target.c_str()) != 0) {
    *error = "cannot rename " + path + ": " + std::strerror(errno);
    return {};
  }
  // The journals go with it. One that stays behind is harmless: SQLite
  // discards the journal of an empty file, which is what the new one is.
  for (const char* ending : {"-journal", "-wal", "-shm"}) {
    const std::string from = path + ending;
    if (Exists(from) && std::rename(from.c_str(), (target + ending).c_str()) != 0)
      QZT_LOG(2) << "DB: cannot rename " << from << ": " << std::strerror(errno);
  }
  return target;
}

}  // namespace tavrin
