// HttpClientTransaction: one HTTP GET or POST over cpp-httplib, run on the
// calling thread, with the whole attempt bounded by one HttpAttemptBudget
// (a total time-out and a head-byte budget over connects, reads, writes and
// the redirects followed), the answer handed to a sink as it arrives, and a
// POST body streamed from a reader, never held whole in memory.
// Redirects are followed only when asked, never from https to http.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/http_url.h"

namespace tavrin::rtc {

struct HttpTransactionOptions {
  std::vector<std::pair<std::string, std::string>> headers;  // User-Agent among them
  std::chrono::milliseconds connectTimeout{10000};  // one connect (and TLS handshake)
  std::chrono::milliseconds ioTimeout{10000};       // silence allowed in one read or write
  std::chrono::milliseconds totalTimeout{30000};    // the whole attempt
  size_t headBudget = 64 * 1024;                    // all heads of the attempt
  int maxRedirects = 0;  // GET only; 0 hands a redirect to the sink as an answer
  std::string caFile;    // https: trusted roots; empty for the system's
  // Raised from another thread, calls the transaction off (kCancelled)
  // within a short poll interval; a connect under way still runs its course.
  const std::atomic<bool>* cancel = nullptr;
};

// A POST body: `length` bytes from `read(offset, buffer, size)`, which
// returns the bytes it put into buffer (at most size), or <= 0 on failure.
struct HttpRequestBody {
  uint64_t length = 0;
  std::string contentType;
  std::function<ssize_t(uint64_t offset, char* buffer, size_t size)> read;
};

// Receives the final answer (redirects already followed) on the calling
// thread. Returning false stops the transaction (kStopped).
class HttpResponseSink {
 public:
  virtual ~HttpResponseSink() = default;
  virtual bool OnHead(int status, std::optional<uint64_t> contentLength) = 0;
  virtual bool OnBody(const char* data, size_t size) = 0;
};

enum class HttpError {
  kNone,
  kBadUrl,
  kConnect,          // no connection (refused, unreachable, unresolved, connect time-out)
  kTls,              // handshake or certificate failure
  kTimeout,          // the attempt's total time ran out
  kHeadTooLarge,     // the heads passed their budget
  kRedirectRefused,  // a redirect from https to http, or to a bad location
  kTooManyRedirects,
  kStopped,          // the sink said stop
  kCancelled,        // the cancel flag was raised
  kTransfer,         // the connection failed or the answer was malformed
};

const char* HttpErrorName(HttpError error);

struct HttpTransactionResult {
  HttpError error = HttpError::kNone;
  int status = 0;        // of the answer the sink saw; 0 when none
  bool answered = false;  // the sink saw a head
  HttpUrl url;           // where the final request went
};

class HttpClientTransaction {
 public:
  explicit HttpClientTransaction(HttpTransactionOptions options);

  HttpTransactionResult Get(const std::string& url, HttpResponseSink* sink);
  HttpTransactionResult Post(const std::string& url, const HttpRequestBody& body, HttpResponseSink* sink);

 private:
  HttpTransactionResult Run(const std::string& url, const HttpRequestBody* body, HttpResponseSink* sink);
  HttpTransactionOptions options_;
};

}  // namespace tavrin::rtc
