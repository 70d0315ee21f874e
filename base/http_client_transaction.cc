// HttpClientTransaction over cpp-httplib. The library's client does the
// request and answer framing; the socket I/O goes through HttpBudgetStream
// (by overriding the client's per-socket hook), so one budget bounds the
// whole attempt. Redirects are followed here, not by the library, which would
// hand them to a client of its own outside the budget and allow a downgrade.
#include "base/http_client_transaction.h"

#include <httplib.h>

#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "base/async_resolver.h"
#include "base/http_attempt_budget.h"
#include "base/http_budget_stream.h"
#include "base/ip_address.h"

namespace tavrin::rtc {
namespace {

class PlainClient : public httplib::ClientImpl {
 public:
  PlainClient(const HttpUrl& url, HttpAttemptBudget* budget, std::chrono::milliseconds io)
      : httplib::ClientImpl(url.host, url.port), budget_(budget), io_(io) {}

 private:
  bool process_socket(const Socket& socket, std::function<bool(httplib::Stream&)> callback) override {
    HttpBudgetStream stream(socket.sock, nullptr, budget_, io_);
    return callback(stream);
  }
  HttpAttemptBudget* budget_;
  std::chrono::milliseconds io_;
};

class TlsClient : public httplib::SSLClient {
 public:
  TlsClient(const HttpUrl& url, HttpAttemptBudget* budget, std::chrono::milliseconds io)
      : httplib::SSLClient(url.host, url.port), budget_(budget), io_(io) {}

 private:
  bool process_socket(const Socket& socket, std::function<bool(httplib::Stream&)> callback) override {
    HttpBudgetStream stream(socket.sock, socket.ssl, budget_, io_);
    return callback(stream);
  }
  HttpAttemptBudget* budget_;
  std::chrono::milliseconds io_;
};

bool IsRedirect(int status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

std::optional<uint64_t> DeclaredLength(const httplib::Response& response) {
  if (response.has_header("Transfer-Encoding") || !response.has_header("Content-Length")) return std::nullopt;
  const std::string text = response.get_header_value("Content-Length");
  if (text.empty() || text.size() > 19) return std::nullopt;
  uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<uint64_t>(c - '0');
  }
  return value;
}

constexpr size_t kBodyChunk = 64 * 1024;

// Looks `host` up within the budget's time: the system lookup cannot be
// told to give up, so it runs on a thread of its own, which is left to end
// by itself when the attempt stops waiting. The first address (IPv4 first),
// or empty.
std::string ResolveWithin(const std::string& host, HttpAttemptBudget* budget) {
  struct Lookup {
    std::mutex mutex;  // guards done and ips
    std::condition_variable changed;
    bool done = false;
    std::vector<IPAddress> ips;
  };
  auto lookup = std::make_shared<Lookup>();
  std::thread([lookup, host] {
    std::vector<IPAddress> ips;
    if (ResolveHostname(host, AF_UNSPEC, &ips) != 0) ips.clear();
    std::lock_guard<std::mutex> lock(lookup->mutex);
    lookup->ips = std::move(ips);
    lookup->done = true;
    lookup->changed.notify_all();
  }).detach();
  std::unique_lock<std::mutex> lock(lookup->mutex);
  while (!lookup->done && !budget->CheckDeadline())
    lookup->changed.wait_for(lock, budget->Remaining(std::chrono::milliseconds(HttpAttemptBudget::kCancelPollMs)));
  if (!lookup->done || lookup->ips.empty()) return {};
  for (const IPAddress& ip : lookup->ips)
    if (ip.family() == AF_INET) return ip.ToString();
  return lookup->ips.front().ToString();
}

// A client for the URL's scheme whose socket I/O runs within the budget.
std::unique_ptr<httplib::ClientImpl> MakeClient(const HttpUrl& url, HttpAttemptBudget* budget,
                                                const HttpTransactionOptions& options) {
  if (!url.https()) return std::make_unique<PlainClient>(url, budget, options.ioTimeout);
  auto tls = std::make_unique<TlsClient>(url, budget, options.ioTimeout);
  tls->enable_server_certificate_verification(true);
  if (!options.caFile.empty()) tls->set_ca_cert_path(options.caFile);
  return tls;
}

// The error of an attempt the budget ended: a cancel, else its time.
HttpError BudgetEnded(const HttpAttemptBudget& budget) {
  return budget.failure() == HttpBudgetFailure::kCancelled ? HttpError::kCancelled : HttpError::kTimeout;
}

// The name is looked up here, within the attempt's time; the library
// connects to that address and still speaks to (and checks the certificate
// of) the host by name. kNone when the client may connect.
HttpError PointAtHostAddress(httplib::ClientImpl& client, const HttpUrl& url, HttpAttemptBudget* budget) {
  IPAddress literal;
  if (IPFromString(url.host, &literal)) return HttpError::kNone;
  const std::string ip = ResolveWithin(url.host, budget);
  if (ip.empty()) return budget->CheckDeadline() ? BudgetEnded(*budget) : HttpError::kConnect;
  client.set_hostname_addr_map({{url.host, ip}});
  return HttpError::kNone;
}

void ConfigureClient(httplib::ClientImpl& client, HttpAttemptBudget& budget,
                     const HttpTransactionOptions& options) {
  client.set_connection_timeout(budget.Remaining(options.connectTimeout));
  client.set_keep_alive(false);
  client.set_follow_location(false);
  client.set_url_encode(false);
  client.set_decompress(false);  // bytes as sent: no unbounded inflation
}

// The request line and headers, and for a POST the body read in chunks.
httplib::Request BuildRequest(const HttpUrl& url, const HttpRequestBody* body, const HttpTransactionOptions& options) {
  httplib::Request request;
  request.method = body ? "POST" : "GET";
  request.path = url.target;
  for (const auto& [name, value] : options.headers) request.headers.emplace(name, value);
  if (body) {
    if (!body->contentType.empty()) request.set_header("Content-Type", body->contentType);
    request.content_length_ = static_cast<size_t>(body->length);
    auto buffer = std::make_shared<std::string>();
    request.content_provider_ = [body, buffer](size_t offset, size_t length, httplib::DataSink& out) {
      buffer->resize(std::min(length, kBodyChunk));
      ssize_t n = body->read(offset, buffer->data(), buffer->size());
      if (n <= 0 || static_cast<size_t>(n) > buffer->size()) return false;
      return out.write(buffer->data(), static_cast<size_t>(n));
    };
  }
  return request;
}

// What one attempt's answer asked for besides its bytes.
struct AttemptTurn {
  bool redirect = false;
  bool stopped = false;
  std::string location;
};

// Hands the head and body to the sink, or, when redirects are followed,
// notes a redirect's location and ends the attempt there.
void ReceiveInto(httplib::Request& request, HttpResponseSink* sink, bool followRedirects, HttpAttemptBudget& budget,
                 HttpTransactionResult& result, AttemptTurn& turn) {
  request.response_handler = [&, sink, followRedirects](const httplib::Response& response) {
    budget.EndHead();
    if (followRedirects && IsRedirect(response.status) && response.has_header("Location")) {
      turn.redirect = true;
      turn.location = response.get_header_value("Location");
      return false;
    }
    result.answered = true;
    result.status = response.status;
    if (!sink->OnHead(response.status, DeclaredLength(response))) {
      turn.stopped = true;
      return false;
    }
    return true;
  };
  request.content_receiver = [&turn, sink](const char* data, size_t size, uint64_t, uint64_t) {
    if (sink->OnBody(data, size)) return true;
    turn.stopped = true;
    return false;
  };
}

// The error of an attempt that did not finish, most telling cause first.
HttpError FailedAttemptError(HttpAttemptBudget& budget, bool stopped, httplib::Error error) {
  budget.CheckDeadline();
  if (budget.failure() == HttpBudgetFailure::kCancelled) return HttpError::kCancelled;
  if (budget.failure() == HttpBudgetFailure::kHeadTooLarge) return HttpError::kHeadTooLarge;
  if (budget.failure() == HttpBudgetFailure::kDeadline) return HttpError::kTimeout;
  if (stopped) return HttpError::kStopped;
  if (error == httplib::Error::Connection || error == httplib::Error::ConnectionTimeout ||
      error == httplib::Error::BindIPAddress)
    return HttpError::kConnect;
  if (error == httplib::Error::SSLConnection || error == httplib::Error::SSLServerVerification ||
      error == httplib::Error::SSLLoadingCerts)
    return HttpError::kTls;
  return HttpError::kTransfer;
}

// The next hop's URL, or the error that ends the transaction at this hop.
HttpError NextHop(const HttpUrl& url, const std::string& location, int hop, int maxRedirects, HttpUrl* next) {
  if (hop >= maxRedirects) return HttpError::kTooManyRedirects;
  if (!ResolveHttpLocation(url, location, next) || (url.https() && !next->https())) return HttpError::kRedirectRefused;
  return HttpError::kNone;
}

}  // namespace

const char* HttpErrorName(HttpError error) {
  switch (error) {
    case HttpError::kNone: return "none";
    case HttpError::kBadUrl: return "bad url";
    case HttpError::kConnect: return "connect failed";
    case HttpError::kTls: return "tls failed";
    case HttpError::kTimeout: return "timed out";
    case HttpError::kHeadTooLarge: return "head too large";
    case HttpError::kRedirectRefused: return "redirect refused";
    case HttpError::kTooManyRedirects: return "too many redirects";
    case HttpError::kStopped: return "stopped";
    case HttpError::kCancelled: return "cancelled";
    case HttpError::kTransfer: return "transfer failed";
  }
  return "unknown";
}

HttpClientTransaction::HttpClientTransaction(HttpTransactionOptions options) : options_(std::move(options)) {}

HttpTransactionResult HttpClientTransaction::Get(const std::string& url, HttpResponseSink* sink) {
  return Run(url, nullptr, sink);
}

HttpTransactionResult HttpClientTransaction::Post(const std::string& url, const HttpRequestBody& body,
                                                  HttpResponseSink* sink) {
  return Run(url, &body, sink);
}

HttpTransactionResult HttpClientTransaction::Run(const std::string& text, const HttpRequestBody* body,
                                                 HttpResponseSink* sink) {
  HttpTransactionResult result;
  if (!ParseHttpUrl(text, &result.url)) {
    result.error = HttpError::kBadUrl;
    return result;
  }
  HttpAttemptBudget budget(options_.totalTimeout, options_.headBudget);
  budget.SetCancelFlag(options_.cancel);
  for (int hop = 0;; ++hop) {
    const HttpUrl& url = result.url;
    std::unique_ptr<httplib::ClientImpl> client = MakeClient(url, &budget, options_);
    if (!client->is_valid()) {
      result.error = HttpError::kTls;
      return result;
    }
    if (budget.CheckDeadline() || budget.Remaining(options_.connectTimeout).count() <= 0) {
      result.error = BudgetEnded(budget);
      return result;
    }
    result.error = PointAtHostAddress(*client, url, &budget);
    if (result.error != HttpError::kNone) return result;
    ConfigureClient(*client, budget, options_);

    httplib::Request request = BuildRequest(url, body, options_);
    AttemptTurn turn;
    ReceiveInto(request, sink, !body && options_.maxRedirects > 0, budget, result, turn);
    budget.BeginHead();
    httplib::Response response;
    httplib::Error error = httplib::Error::Success;
    const bool ok = client->send(request, response, error);
    if (turn.redirect) {
      HttpUrl next;
      result.error = NextHop(url, turn.location, hop, options_.maxRedirects, &next);
      if (result.error != HttpError::kNone) return result;
      result.url = std::move(next);
      continue;
    }
    if (ok && !result.answered) {  // 204 and the like: a head without a body
      result.answered = true;
      result.status = response.status;
      if (!sink->OnHead(response.status, 0)) turn.stopped = true;
    }
    if (ok && !turn.stopped) return result;
    result.error = FailedAttemptError(budget, turn.stopped, error);
    return result;
  }
}

}  // namespace tavrin::rtc
