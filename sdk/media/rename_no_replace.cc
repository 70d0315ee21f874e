/*
 * Tries renameat2 with RENAME_NOREPLACE, then a hard link and unlink, then an lstat check and a
 * plain rename. It moves to the next step only when the previous one reports the call unsupported;
 * for link, EPERM also counts as unsupported.
 */
#include "sdk/media/rename_no_replace.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace tavrin {
namespace {

bool Unsupported(int error) { return error == EINVAL || error == ENOSYS || error == EOPNOTSUPP; }

}  // namespace

bool RenameNoReplace(const std::string& from, const std::string& to) {
  if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
  if (!Unsupported(errno)) return false;
  // A link is refused when the name exists, as the flag would be.
  if (link(from.c_str(), to.c_str()) == 0) {
    if (unlink(from.c_str()) == 0) return true;
    // Keeps the errno of the failed unlink for the caller, not the errno of the cleanup.
    const int error = errno;
    [[maybe_unused]] const int undone = unlink(to.c_str());
    errno = error;
    return false;
  }
  if (!Unsupported(errno) && errno != EPERM) return false;
  struct stat st;
  if (lstat(to.c_str(), &st) == 0) {
    errno = EEXIST;
    return false;
  }
  return rename(from.c_str(), to.c_str()) == 0;
}

}  // namespace tavrin
