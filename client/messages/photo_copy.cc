/*
 * Copies one of a message's pictures to a dated name in the picture folder. PhotoCopySource finds
 * the picture in the message's folder. PhotoCopyPath builds the destination name from the cid and
 * the message time in local time. SavePhotoCopy opens the source and checks that it is a regular
 * file. It then has ReplaceFileWhole write the copy through CopyFileBytes, and reports through
 * PhotoCopyFailure which side failed.
 */
#include "client/messages/photo_copy.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <string_view>

#include "client/common/server_text_path.h"
#include "client/common/whole_file.h"
#include "client/messages/message_folder.h"

namespace tavrin {
namespace {

// Copies what remains of `from` into `to`: 0 or the errno of the failed
// step; a failed read also sets *readError.
int CopyFileBytes(int from, int to, int* readError) {
  char buffer[64 * 1024];
  for (;;) {
    const ssize_t n = ::read(from, buffer, sizeof buffer);
    // A read cut short by a signal is retried, not treated as a failure.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return *readError = errno;
    if (n == 0) return 0;
    if (const int error = WriteAllBytes(to, std::string_view(buffer, static_cast<size_t>(n))); error != 0)
      return error;
  }
}

// picpath/cid/<time>/<n>.jpg, the message picture the copy is made from.
std::string PhotoCopySource(const std::string& picpath, const std::string& cid, int64_t timeStamp, int index) {
  const std::string folder = MessageFolder(picpath, cid, timeStamp);
  // Index 0..2 maps to files 1.jpg..3.jpg; an empty folder means MessageFolder refused the cid or
  // the time.
  if (folder.empty() || index < 0 || index > 2) return std::string();
  return folder + std::to_string(index + 1) + ".jpg";
}

}  // namespace

std::string PhotoCopyPath(const std::string& picpath, const std::string& cid, int64_t timeStamp,
                          int index) {
  if (index < 0 || index > 2) return std::string();
  const std::time_t t = static_cast<std::time_t>(timeStamp);
  std::tm tm{};
  if (!localtime_r(&t, &tm)) return std::string();
  char suffix[64];
  // tm_year counts from 1900 and tm_mon from 0: a message at 2016-03-05 07:08:09 local time with
  // index 1 gets _2016_03_05_07_08_09_2.jpg.
  std::snprintf(suffix, sizeof suffix, "_%d_%02d_%02d_%02d_%02d_%02d_%d.jpg", tm.tm_year + 1900,
                tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, index + 1);
  return CidPath(picpath, cid, suffix);
}

std::string SavePhotoCopy(const std::string& picpath, const std::string& cid, int64_t timeStamp,
                          int index, PhotoCopyFailure* failure) {
  PhotoCopyFailure ignored;
  PhotoCopyFailure& why = failure ? *failure : ignored;
  why = {};
  const std::string source = PhotoCopySource(picpath, cid, timeStamp, index);
  const std::string destination = PhotoCopyPath(picpath, cid, timeStamp, index);
  if (source.empty() || destination.empty()) return std::string();
  // O_NONBLOCK keeps the open from blocking on a FIFO at the source path; the regular-file check
  // below then refuses it.
  const int from = ::open(source.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (from < 0) {
    why = {errno, true};
    return std::string();
  }
  struct stat st {};
  if (::fstat(from, &st) != 0 || !S_ISREG(st.st_mode)) {
    // A directory gives EISDIR; any other non-regular file, or a failed fstat on the zeroed st,
    // gives EINVAL; both count as read failures.
    why = {S_ISDIR(st.st_mode) ? EISDIR : EINVAL, true};
    ::close(from);
    return std::string();
  }
  int readError = 0;
  // A link at the destination is replaced by the rename, never written
  // through.
  const int error = ReplaceFileWhole(destination, [&](int to) { return CopyFileBytes(from, to, &readError); });
  ::close(from);
  if (error != 0) {
    // reading stays false when creating or writing the destination failed, so the caller names the
    // picture folder rather than the picture.
    why = {error, readError != 0};
    return std::string();
  }
  return destination;
}

}  // namespace tavrin
