// Unbuffered append-only file sink.
#include "base/file_log_sink.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace tavrin {

std::unique_ptr<FileLogSink> FileLogSink::Open(const std::string& path) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666);
  if (fd < 0) return nullptr;
  return std::unique_ptr<FileLogSink>(new FileLogSink(fd, path));
}

FileLogSink::FileLogSink(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}

FileLogSink::~FileLogSink() { ::close(fd_); }

void FileLogSink::Write(std::string_view line) {
  // A short write only happens on a full disk or a signal; carry on with the
  // rest so the line is not cut in the middle when space comes back.
  while (!line.empty()) {
    const ssize_t n = ::write(fd_, line.data(), line.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return;  // nowhere to report a failing log; the line is dropped
    }
    line.remove_prefix(static_cast<size_t>(n));
  }
}

}  // namespace tavrin
