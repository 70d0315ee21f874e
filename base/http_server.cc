// HttpServer over cpp-httplib. The library accepts and frames; each
// connection's socket I/O goes through HttpBudgetStream (by overriding the
// server's per-connection hook), so a peer that never ends its head is cut
// off by the head's deadline and byte budget. Open connections are tracked
// under one lock so that Stop can shut them down.
#include "base/http_server.h"

#include <httplib.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <atomic>
#include <mutex>
#include <set>
#include <thread>

#include "base/http_attempt_budget.h"
#include "base/http_budget_stream.h"

namespace tavrin::rtc {
namespace {

// The budget of the connection the calling pool thread serves, for the
// routing hook, which the library calls without a connection argument.
thread_local HttpAttemptBudget* tCurrentBudget = nullptr;

// Sockets being served. Guarded by its mutex: Stop shuts them down while pool
// threads add and close them.
class OpenConnections {
 public:
  bool Add(int fd) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (stopping_) return false;
    fds_.insert(fd);
    return true;
  }
  void Close(int fd) {
    std::lock_guard<std::mutex> lock(mutex_);
    fds_.erase(fd);
    ::shutdown(fd, SHUT_RDWR);
    ::close(fd);
  }
  void ShutdownAll() {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
    for (int fd : fds_) ::shutdown(fd, SHUT_RDWR);
  }

 private:
  std::mutex mutex_;
  std::set<int> fds_;
  bool stopping_ = false;
};

class BoundedServer : public httplib::Server {
 public:
  BoundedServer(const HttpServerOptions& options, OpenConnections* connections)
      : options_(options), connections_(connections) {}

 private:
  bool process_and_close_socket(int sock) override {
    if (!connections_->Add(sock)) {
      ::close(sock);
      return false;
    }
    bool ok = false;
    {
      HttpAttemptBudget budget(options_.headTimeout, options_.headBudget);
      HttpBudgetStream stream(sock, nullptr, &budget, options_.ioTimeout);
      tCurrentBudget = &budget;
      bool closed = false;
      ok = process_request(stream, true, closed, [&stream](httplib::Request& request) {
        stream.get_remote_ip_and_port(request.remote_addr, request.remote_port);
      });
      tCurrentBudget = nullptr;
    }
    connections_->Close(sock);
    return ok;
  }

  HttpServerOptions options_;
  OpenConnections* connections_;
};

}  // namespace

struct HttpServer::Impl {
  Impl(HttpServer::Handler h, const HttpServerOptions& o) : handler(std::move(h)), options(o) {}
  HttpServer::Handler handler;
  const HttpServerOptions options;
  OpenConnections connections;
  BoundedServer server{options, &connections};
  std::thread thread;
  std::atomic<bool> loopEnded{false};
  uint16_t port = 0;
  bool started = false;
};

HttpServer::HttpServer(Handler handler, HttpServerOptions options)
    : impl_(std::make_unique<Impl>(std::move(handler), options)) {
  BoundedServer& server = impl_->server;
  const auto io = options.ioTimeout;
  server.set_read_timeout(io);
  server.set_write_timeout(io);
  server.set_keep_alive_max_count(1);
  server.set_payload_max_length(64 * 1024);
  // Exclusive use of the port: a busy port fails, as for any listener.
  server.set_socket_options([](int sock) {
    int yes = 1;
    ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  });
  const int workers = options.workers > 0 ? options.workers : 1;
  server.new_task_queue = [workers] { return new httplib::ThreadPool(static_cast<size_t>(workers)); };
  server.set_pre_routing_handler([](const httplib::Request& request, httplib::Response& response) {
    if (tCurrentBudget) {
      tCurrentBudget->EndHead();
      tCurrentBudget->ClearDeadline();
    }
    if (request.method == "GET" || request.method == "HEAD") return httplib::Server::HandlerResponse::Unhandled;
    response.status = 404;
    return httplib::Server::HandlerResponse::Handled;
  });
  Impl* impl = impl_.get();
  server.Get(".*", [impl](const httplib::Request& request, httplib::Response& response) {
    HttpServerReply reply = impl->handler(HttpServerRequest{request.method, request.path, request.remote_addr});
    response.status = reply.status;
    if (!reply.read) return;
    if (reply.length == 0) {
      response.set_content(std::string(), reply.contentType);
      return;
    }
    auto read = std::move(reply.read);
    response.set_content_provider(
        static_cast<size_t>(reply.length), reply.contentType,
        [read](size_t offset, size_t length, httplib::DataSink& sink) {
          char buffer[64 * 1024];
          ssize_t n = read(offset, buffer, std::min(length, sizeof buffer));
          if (n <= 0) return false;
          return sink.write(buffer, static_cast<size_t>(n));
        });
  });
}

HttpServer::~HttpServer() { Stop(); }

int HttpServer::Start(const std::string& host, uint16_t port, int* error) {
  if (error) *error = 0;
  if (impl_->started) {
    if (error) *error = EALREADY;
    return -1;
  }
  errno = 0;
  int bound = port == 0 ? impl_->server.bind_to_any_port(host) : (impl_->server.bind_to_port(host, port) ? port : -1);
  if (bound <= 0) {
    if (error) *error = errno != 0 ? errno : EADDRNOTAVAIL;
    return -1;
  }
  impl_->started = true;
  impl_->port = static_cast<uint16_t>(bound);
  impl_->thread = std::thread([impl = impl_.get()] {
    impl->server.listen_after_bind();
    impl->loopEnded = true;
  });
  // The library's stop only takes effect once its loop runs.
  while (!impl_->server.is_running() && !impl_->loopEnded) std::this_thread::yield();
  return 0;
}

uint16_t HttpServer::port() const { return impl_->port; }

void HttpServer::Stop() {
  if (!impl_->started) return;
  impl_->connections.ShutdownAll();
  impl_->server.stop();
  if (impl_->thread.joinable()) impl_->thread.join();
  impl_->started = false;
}

}  // namespace tavrin::rtc
