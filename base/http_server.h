// HttpServer: a small HTTP server over cpp-httplib that answers GET and HEAD
// through one handler and everything else with 404, on a thread of its own.
// Each connection carries one request; reading its head is bounded by an
// HttpAttemptBudget (a deadline and a byte budget), every later read or
// write by the I/O time-out. Stop closes the listening socket and every open
// connection and returns once no handler runs.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace tavrin::rtc {

struct HttpServerRequest {
  std::string method;  // "GET" or "HEAD"
  std::string path;    // the decoded path, without the query
  std::string remoteAddress;
};

// The answer: `status` with `length` bytes of `contentType` from `read`
// (offset, buffer, size → bytes put into buffer, <= 0 on failure). A reply
// without a reader has no body.
struct HttpServerReply {
  int status = 404;
  std::string contentType;
  uint64_t length = 0;
  std::function<ssize_t(uint64_t offset, char* buffer, size_t size)> read;
};

struct HttpServerOptions {
  std::chrono::milliseconds headTimeout{10000};  // the whole request head
  std::chrono::milliseconds ioTimeout{10000};    // silence in one later read or write
  size_t headBudget = 16 * 1024;
  int workers = 2;  // connections served at once
};

class HttpServer {
 public:
  using Handler = std::function<HttpServerReply(const HttpServerRequest&)>;

  explicit HttpServer(Handler handler, HttpServerOptions options = HttpServerOptions());
  ~HttpServer();  // Stop
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  // Binds `host`:`port` (port 0: any free one) and starts serving. 0, or -1
  // with the bind's errno in *error (EADDRINUSE for a busy port). Once only.
  int Start(const std::string& host, uint16_t port, int* error = nullptr);
  // The bound port; 0 before a successful Start.
  uint16_t port() const;
  void Stop();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace tavrin::rtc
