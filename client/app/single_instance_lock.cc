// The single-instance guard over flock(2).
#include "client/app/single_instance_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

namespace tavrin {

std::string SingleInstanceLock::PathIn(const std::string& dataDir) {
  std::string dir = dataDir;
  if (!dir.empty() && dir.back() != '/') dir += '/';
  return dir + "Tavrin.lock";
}

SingleInstanceLock::SingleInstanceLock(std::string path) : path_(std::move(path)) {}

SingleInstanceLock::~SingleInstanceLock() { Unlock(); }

SingleInstanceLock::Outcome SingleInstanceLock::Lock(std::string* error) {
  if (fd_ >= 0) return Outcome::kTaken;
  // Only a lock another holder has means "already running": a file that
  // cannot be made or opened (a read-only folder, a path through a file)
  // is a fault of the folder, and is reported as one.
  const auto fail = [&](const char* step) {
    if (error) *error = std::string(step) + " " + path_ + ": " + std::strerror(errno);
    return Outcome::kError;
  };
  int fd = ::open(path_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return fail("cannot open");
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const int lockErrno = errno;
    ::close(fd);
    if (lockErrno == EWOULDBLOCK) return Outcome::kHeld;
    errno = lockErrno;
    return fail("cannot lock");
  }
  fd_ = fd;
  return Outcome::kTaken;
}

void SingleInstanceLock::Unlock() {
  // The file stays: removing it would let a third instance lock a new file
  // while a second still holds the old one.
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

}  // namespace tavrin
