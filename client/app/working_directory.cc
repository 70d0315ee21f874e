// The client's working directory: where it is and getting into it.
#include "client/app/working_directory.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "client/common/client_log.h"

namespace tavrin {
namespace {

std::string Env(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

// Everything the program keeps is in this folder: another user must not be
// able to place or swap files there. A folder of someone else, or a shared
// one (sticky, like /tmp), is refused; one of ours that group or others may
// write to loses that right.
bool CheckOwnership(int fd, const std::string& dir, std::string* error) {
  struct stat st{};
  if (::fstat(fd, &st) != 0) {
    *error = "cannot examine " + dir + ": " + std::strerror(errno);
    return false;
  }
  if (st.st_uid != ::geteuid()) {
    *error = "data folder " + dir + " belongs to another user; refused";
    return false;
  }
  if ((st.st_mode & (S_IWGRP | S_IWOTH)) == 0) return true;
  if ((st.st_mode & S_ISVTX) != 0) {
    // A shared folder such as /tmp: taking others' rights away would break
    // everyone else's use of it.
    *error = "data folder " + dir + " is a shared folder others may write to; refused";
    return false;
  }
  if (::fchmod(fd, st.st_mode & 07755) != 0) {
    *error = "data folder " + dir + " is writable by others and cannot be tightened: " + std::strerror(errno);
    return false;
  }
  ClientLog(ClientLogSeverity::kWarning, __FILE__,
            "data folder " + dir + " was writable by others; write access for group and others removed");
  return true;
}

}  // namespace

std::string ResolveWorkingDirectory() {
  namespace fs = std::filesystem;
  std::string dir = Env("TAVRIN_HOME");
  if (dir.empty()) {
    // The XDG rules ignore a relative XDG_DATA_HOME.
    std::string data = Env("XDG_DATA_HOME");
    if (data.empty() || data[0] != '/') {
      std::string home = Env("HOME");
      if (home.empty()) return {};
      data = home + "/.local/share";
    }
    dir = data + "/tavrin";
  }
  std::error_code ec;
  fs::path absolute = fs::absolute(dir, ec);
  if (ec) return {};
  return absolute.lexically_normal().string();
}

bool EnterWorkingDirectory(const std::string& dir, std::string* error) {
  namespace fs = std::filesystem;
  if (dir.empty()) {
    *error = "no working directory: set TAVRIN_HOME or HOME";
    return false;
  }
  std::error_code ec;
  fs::path path(dir);
  if (!fs::is_directory(path, ec)) {
    if (path.has_parent_path()) fs::create_directories(path.parent_path(), ec);
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
      *error = "cannot create " + dir + ": " + std::strerror(errno);
      return false;
    }
  }
  // Checked and entered through one descriptor, so the folder checked is the
  // folder entered.
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    *error = "cannot enter " + dir + ": " + std::strerror(errno);
    return false;
  }
  bool ok = CheckOwnership(fd, dir, error);
  if (ok && ::fchdir(fd) != 0) {
    *error = "cannot enter " + dir + ": " + std::strerror(errno);
    ok = false;
  }
  ::close(fd);
  return ok;
}

}  // namespace tavrin
