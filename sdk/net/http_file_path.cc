// OpenServedFile: request path checks, canonical containment, and an open
// that accepts nothing but a regular file.
#include "sdk/net/http_file_path.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <memory>

namespace tavrin {
namespace {

std::string Canonical(const std::string& path) {
  std::unique_ptr<char, decltype(&std::free)> real(::realpath(path.c_str(), nullptr), &std::free);
  return real ? std::string(real.get()) : std::string();
}

}  // namespace

bool IsAcceptableRequestPath(std::string_view path) {
  if (path.empty() || path.front() != '/') return false;
  if (path.find('\\') != std::string_view::npos || path.find('\0') != std::string_view::npos) return false;
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    if (path.substr(start, end - start) == "..") return false;
    start = end + 1;
  }
  return true;
}

int OpenServedFile(const std::string& root, std::string_view requestPath, std::string* resolved) {
  if (root.empty() || !IsAcceptableRequestPath(requestPath)) return -1;
  const std::string canonicalRoot = Canonical(root);
  if (canonicalRoot.empty()) return -1;
  const std::string canonical = Canonical(root + std::string(requestPath));
  const std::string prefix = canonicalRoot == "/" ? canonicalRoot : canonicalRoot + "/";
  if (canonical.size() <= prefix.size() || canonical.compare(0, prefix.size(), prefix) != 0) return -1;
  // The canonical path holds no link; O_NOFOLLOW refuses one put in its place
  // since, O_NONBLOCK keeps a FIFO from blocking the open.
  int fd = ::open(canonical.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return -1;
  struct stat info {};
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    ::close(fd);
    return -1;
  }
  if (resolved) *resolved = canonical;
  return fd;
}

}  // namespace tavrin
