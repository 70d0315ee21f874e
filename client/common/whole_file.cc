/*
 * Replaces a file by writing the new bytes into a freshly created sibling with a ".part" suffix,
 * then flushing it, closing it and renaming it over the target. ReplaceFileWhole creates that file
 * and passes it to FinishWholeFile. FinishWholeFile runs the caller's filler (WriteAllBytes for a
 * byte view) and deletes the part file when a step fails.
 */
#include "client/common/whole_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace tavrin {
namespace {

constexpr char kPartSuffix[] = ".part";

int CreateNew(const std::string& path) {
  // With O_CREAT, O_EXCL fails with EEXIST when anything, even a link, already has the name, and
  // O_NOFOLLOW refuses a final symlink, so the bytes never reach a planted file.
  return ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
}

}  // namespace

int WriteAllBytes(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    // A write that takes nothing sets no errno, so it is reported as ENOSPC instead of looping
    // forever.
    if (n <= 0) return n < 0 ? errno : ENOSPC;
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return 0;
}

WholeFileResult FinishWholeFile(int fd, const std::string& temp, const std::string& path, const WholeFileFiller& fill,
                                const std::function<void()>& beforeRename) {
  WholeFileResult result;
  const auto fail = [&result](int error, WholeFileStep step) {
    // Only the first failure is kept; the later steps (close, remove) still run but cannot
    // overwrite it.
    if (result.ok()) result = {error, step};
  };
  if (const int error = fill(fd); error != 0) fail(error, WholeFileStep::kWrite);
  if (result.ok() && ::fsync(fd) != 0) fail(errno, WholeFileStep::kWrite);
  // Runs even after a failed fill or fsync, so the descriptor is released in every case.
  if (::close(fd) != 0) fail(errno, WholeFileStep::kWrite);
  if (result.ok() && beforeRename) beforeRename();
  if (result.ok() && std::rename(temp.c_str(), path.c_str()) != 0) fail(errno, WholeFileStep::kReplace);
  if (!result.ok()) std::remove(temp.c_str());
  return result;
}

std::string PartFileName(const std::string& path) { return path + kPartSuffix; }

int ReplaceFileWhole(const std::string& path, const WholeFileFiller& fill) {
  const std::string part = PartFileName(path);
  int fd = CreateNew(part);
  // What a crash left there is ours to replace, never to open.
  if (fd < 0 && errno == EEXIST && ::unlink(part.c_str()) == 0) fd = CreateNew(part);
  if (fd < 0) return errno;
  return FinishWholeFile(fd, part, path, fill).error;
}

int ReplaceFileWhole(const std::string& path, std::string_view bytes) {
  return ReplaceFileWhole(path, [bytes](int fd) { return WriteAllBytes(fd, bytes); });
}

}  // namespace tavrin
