// The client's working directory: where it is and getting into it.
#include "client/working_directory.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>

namespace tavrin {
namespace {

std::string Env(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

}  // namespace

// Order: TAVRIN_HOME as given; else XDG_DATA_HOME/tavrin if that is absolute; else
// HOME/.local/share/tavrin; empty with no HOME. E.g. HOME=/home/u with XDG_DATA_HOME unset gives
// /home/u/.local/share/tavrin.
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
  // A relative TAVRIN_HOME resolves against the current directory, and lexically_normal drops .
  // and .. without touching the disk; an error gives empty, which EnterWorkingDirectory rejects.
  fs::path absolute = fs::absolute(dir, ec);
  if (ec) return {};
  return absolute.lexically_normal().string();
}

bool EnterWorkingDirectory(const std::string& dir, std::string* error) {
  namespace fs = std::filesystem;
  // error must be non-null; every failing path writes it.
  if (dir.empty()) {
    *error = "no working directory: set TAVRIN_HOME or HOME";
    return false;
  }
  std::error_code ec;
  fs::path path(dir);
  if (!fs::is_directory(path, ec)) {
    // Parent errors are ignored and only the last directory is made with 0700; one that already
    // exists (EEXIST) counts as success.
    if (path.has_parent_path()) fs::create_directories(path.parent_path(), ec);
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
      *error = "cannot create " + dir + ": " + std::strerror(errno);
      return false;
    }
  }
  if (::chdir(dir.c_str()) != 0) {
    *error = "cannot enter " + dir + ": " + std::strerror(errno);
    return false;
  }
  return true;
}

}  // namespace tavrin
