// HttpServer: a small HTTP server over cpp-httplib that answers GET and HEAD
// through one handler and everything else with 404, on a thread of its own.
// Each connection carries one request; reading its head is bounded by an
// HttpAttemptBudget (a deadline and a byte budget), every later read or
// write by the I/O time-out. The head's deadline runs from the moment the
// connection was accepted, so time spent waiting for a worker counts; at
// most maxConnections are held (served or waiting). With the bound reached,
// a new connection is served over the oldest one whose head has not arrived
// within headGrace of its accept (that one is closed), so peers that
// trickle their heads cannot keep a request out; when every held connection
// is younger than that, or has sent its head, the newcomer is answered 503
// and closed at once, so idle peers cannot pile up descriptors.
// A request with one byte range gets 206 with that range; one with several
// ranges gets 416 (a few bytes must not cost a body per range).
// Stop closes the listening socket and every open connection and returns
// once no handler runs.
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
  // A connection without its whole head this long after its accept gives
  // its place to a newcomer once the bound is reached.
  std::chrono::milliseconds headGrace{2000};
  size_t headBudget = 16 * 1024;
  // Connections served at once, and held (served or waiting for a worker).
  // As many workers as held connections: an idle peer then delays nobody
  // until the bound is reached.
  int workers = 16;
  size_t maxConnections = 16;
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
  // Connections held now (served or waiting for a worker). A connection is
  // let go once its worker is done with it, a moment after it was closed.
  size_t heldConnections() const;
  // Of those, the ones a worker has taken (reading the head or answering).
  size_t takenConnections() const;
  void Stop();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace tavrin::rtc
