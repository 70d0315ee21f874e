// A log sink appending to a file, unbuffered: each line is one write(2) at
// the end of the file, so it is in the file as soon as the statement ends.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "base/log_sink.h"

namespace tavrin {

class FileLogSink : public LogSink {
 public:
  // Opens (creating it if missing) `path` for appending; null when it cannot.
  static std::unique_ptr<FileLogSink> Open(const std::string& path);
  ~FileLogSink() override;

  FileLogSink(const FileLogSink&) = delete;
  FileLogSink& operator=(const FileLogSink&) = delete;

  void Write(std::string_view line) override;
  const std::string& path() const { return path_; }

 private:
  FileLogSink(int fd, std::string path);

  int fd_;
  std::string path_;
};

}  // namespace tavrin
