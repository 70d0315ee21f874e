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
    std::unique_ptr<httplib::ClientImpl> client;
    if (url.https()) {
      auto tls = std::make_unique<TlsClient>(url, &budget, options_.ioTimeout);
      tls->enable_server_certificate_verification(true);
      if (!options_.caFile.empty()) tls->set_ca_cert_path(options_.caFile);
      client = std::move(tls);
    } else {
      client = std::make_unique<PlainClient>(url, &budget, options_.ioTimeout);
    }
    if (!client->is_valid()) {
      result.error = HttpError::kTls;
      return result;
    }
    if (budget.CheckDeadline() || budget.Remaining(options_.connectTimeout).count() <= 0) {
      result.error = budget.failure() == HttpBudgetFailure::kCancelled ? HttpError::kCancelled : HttpError::kTimeout;
      return result;
    }
    // The name is looked up here, within the attempt's time; the library
    // connects to that address and still speaks to (and checks the
    // certificate of) the host by name.
    IPAddress literal;
    if (!IPFromString(url.host, &literal)) {
      const std::string ip = ResolveWithin(url.host, &budget);
      if (ip.empty()) {
        result.error = budget.CheckDeadline() ? (budget.failure() == HttpBudgetFailure::kCancelled
                                                     ? HttpError::kCancelled
                                                     : HttpError::kTimeout)
                                              : HttpError::kConnect;
        return result;
      }
      client->set_hostname_addr_map({{url.host, ip}});
    }
    const auto connectWait = budget.Remaining(options_.connectTimeout);
    client->set_connection_timeout(connectWait);
    client->set_keep_alive(false);
    client->set_follow_location(false);
    client->set_url_encode(false);
    client->set_decompress(false);  // bytes as sent: no unbounded inflation

    httplib::Request request;
    request.method = body ? "POST" : "GET";
    request.path = url.target;
    for (const auto& [name, value] : options_.headers) request.headers.emplace(name, value);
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
    const bool followRedirects = !body && options_.maxRedirects > 0;
    bool redirect = false;
    bool stopped = false;
    std::string location;
    request.response_handler = [&](const httplib::Response& response) {
      budget.EndHead();
      if (followRedirects && IsRedirect(response.status) && response.has_header("Location")) {
        redirect = true;
        location = response.get_header_value("Location");
        return false;
      }
      result.answered = true;
      result.status = response.status;
      if (!sink->OnHead(response.status, DeclaredLength(response))) {
        stopped = true;
        return false;
      }
      return true;
    };
    request.content_receiver = [&](const char* data, size_t size, uint64_t, uint64_t) {
      if (sink->OnBody(data, size)) return true;
      stopped = true;
      return false;
    };

    budget.BeginHead();
    httplib::Response response;
    httplib::Error error = httplib::Error::Success;
    const bool ok = client->send(request, response, error);
    if (redirect) {
      HttpUrl next;
      if (hop >= options_.maxRedirects) {
        result.error = HttpError::kTooManyRedirects;
      } else if (!ResolveHttpLocation(url, location, &next) || (url.https() && !next.https())) {
        result.error = HttpError::kRedirectRefused;
      } else {
        result.url = std::move(next);
        continue;
      }
      return result;
    }
    if (ok && !result.answered) {  // 204 and the like: a head without a body
      result.answered = true;
      result.status = response.status;
      if (!sink->OnHead(response.status, 0)) stopped = true;
    }
    if (ok && !stopped) return result;
    budget.CheckDeadline();
    if (budget.failure() == HttpBudgetFailure::kCancelled) {
      result.error = HttpError::kCancelled;
    } else if (budget.failure() == HttpBudgetFailure::kHeadTooLarge) {
      result.error = HttpError::kHeadTooLarge;
    } else if (budget.failure() == HttpBudgetFailure::kDeadline) {
      result.error = HttpError::kTimeout;
    } else if (stopped) {
      result.error = HttpError::kStopped;
    } else if (error == httplib::Error::Connection || error == httplib::Error::ConnectionTimeout ||
               error == httplib::Error::BindIPAddress) {
      result.error = HttpError::kConnect;
    } else if (error == httplib::Error::SSLConnection || error == httplib::Error::SSLServerVerification ||
               error == httplib::Error::SSLLoadingCerts) {
      result.error = HttpError::kTls;
    } else {
      result.error = HttpError::kTransfer;
    }
    return result;
  }
}

}  // namespace tavrin::rtc
