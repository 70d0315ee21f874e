// HttpBudgetStream: the byte stream cpp-httplib reads a request or an answer
// from and writes one to, over a connected socket (plain or TLS), with every
// wait bounded by an HttpAttemptBudget and every head byte charged to it.
// Reads are buffered here (the library reads a head one byte at a time), so
// the head count is exact: it counts what the parser consumed.
#pragma once

#include <httplib.h>

#include <chrono>
#include <cstddef>
#include <string>

#include "base/http_attempt_budget.h"

namespace tavrin::rtc {

class HttpBudgetStream : public httplib::Stream {
 public:
  // `ssl` is null for plain TCP. `ioTimeout` is the longest silence one read
  // or write may wait, further capped by the budget's deadline.
  HttpBudgetStream(int fd, SSL* ssl, HttpAttemptBudget* budget, std::chrono::milliseconds ioTimeout);

  bool is_readable() const override;
  bool is_writable() const override;
  ssize_t read(char* ptr, size_t size) override;
  ssize_t write(const char* ptr, size_t size) override;
  void get_remote_ip_and_port(std::string& ip, int& port) const override;
  void get_local_ip_and_port(std::string& ip, int& port) const override;
  int socket() const override { return fd_; }

 private:
  // Waits until the socket is ready for `events` within the budget; false
  // on time-out or error.
  bool Wait(short events) const;
  // Bounds a blocking TLS call by the same wait.
  void ArmSocketTimeouts() const;
  ssize_t Fill();

  int fd_;
  SSL* ssl_;
  HttpAttemptBudget* budget_;
  std::chrono::milliseconds ioTimeout_;
  char buffer_[4096];
  size_t begin_ = 0;
  size_t end_ = 0;
};

}  // namespace tavrin::rtc
