/*
 * Whole positioned reads and writes for AVI files: each function loops over pwritev or pread at an
 * explicit offset, so the file position is left alone. It retries on EINTR and carries on after
 * short transfers until every byte is done or a call fails.
 */
#include "sdk/media/avi_bytes.h"

#include <unistd.h>

#include <cerrno>

namespace tavrin {

size_t AviWriteAllAt(int fd, iovec* parts, int count, uint64_t at, int* error) {
  size_t done = 0;
  while (count > 0) {
    const ssize_t n = pwritev(fd, parts, count, static_cast<off_t>(at + done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      *error = n < 0 ? errno : ENOSPC;
      break;
    }
    done += static_cast<size_t>(n);
    size_t left = static_cast<size_t>(n);
    // A short write advances the caller's iovecs in place: parts of 8 and 100 bytes, after 20
    // bytes written, leave one part of 88 bytes.
    for (; count > 0 && left >= parts->iov_len; ++parts, --count) left -= parts->iov_len;
    if (count > 0) {
      parts->iov_base = static_cast<uint8_t*>(parts->iov_base) + left;
      parts->iov_len -= left;
    }
  }
  return done;
}

size_t AviWriteAllAt(int fd, const uint8_t* data, size_t size, uint64_t at, int* error) {
  iovec part{const_cast<uint8_t*>(data), size};
  return AviWriteAllAt(fd, &part, 1, at, error);
}

bool AviReadAllAt(int fd, uint8_t* data, size_t size, uint64_t at) {
  size_t done = 0;
  while (done < size) {
    const ssize_t n = pread(fd, data + done, size - done, static_cast<off_t>(at + done));
    if (n < 0 && errno == EINTR) continue;
    // A return of 0 means the file ended before size bytes were read.
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

}  // namespace tavrin
