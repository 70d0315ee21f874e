// The single-instance guard over flock(2).
#include "client/app/single_instance_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <utility>

namespace tavrin {

std::string SingleInstanceLock::PathIn(const std::string& dataDir) {
  std::string dir = dataDir;
  if (!dir.empty() && dir.back() != '/') dir += '/';
  return dir + "Tavrin.lock";
}

SingleInstanceLock::SingleInstanceLock(std::string path) : path_(std::move(path)) {}

SingleInstanceLock::~SingleInstanceLock() { Unlock(); }

bool SingleInstanceLock::TryLock() {
  if (fd_ >= 0) return true;
  int fd = ::open(path_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return false;
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    ::close(fd);
    return false;
  }
  fd_ = fd;
  return true;
}

void SingleInstanceLock::Unlock() {
  // The file stays: removing it would let a third instance lock a new file
  // while a second still holds the old one.
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

}  // namespace tavrin
