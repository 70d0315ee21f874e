// HttpServer over cpp-httplib. The library accepts and frames; each
// connection's socket I/O goes through HttpBudgetStream (by overriding the
// server's per-connection hook), so a peer that never ends its head is cut
// off by the head's deadline and byte budget. Open connections are tracked
// under one lock so that Stop can shut them down and a newcomer can take the
// place of the oldest one still without its head. Accepted connections go
// to HeldConnectionQueue, which bounds how many wait and stamps when each
// was accepted; byte ranges are answered here, never by the library (which
// would serve every range of a multi-range request in full and trusts the
// bounds it is given).
#include "base/http_server.h"

#include <httplib.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "base/http_attempt_budget.h"
#include "base/http_budget_stream.h"

namespace tavrin::rtc {
namespace {

// The budget of the connection the calling pool thread serves, for the
// routing hook, which the library calls without a connection argument.
thread_local HttpAttemptBudget* tCurrentBudget = nullptr;
// Its socket, for the same hook.
thread_local int tCurrentSocket = -1;
// When the connection a pool thread serves was accepted; set by the queue.
thread_local std::chrono::steady_clock::time_point tAcceptedAt{};
// Set on the accepting thread while it turns away a connection beyond the bound.
thread_local bool tRefuse = false;
// The Range header of the request the calling pool thread serves, taken
// from the library before it could apply it.
thread_local std::optional<httplib::Ranges> tRanges;

// Sockets being served, with when each was accepted and whether its head
// has arrived. Guarded by its mutex: Stop shuts them down, and the accepting
// thread closes the oldest idle one for a newcomer, while pool threads add
// and close them.
class OpenConnections {
 public:
  using Clock = std::chrono::steady_clock;

  // The flag raised when the connection is to give way (null when the
  // server is stopping): a peer that keeps sending would never see the
  // shutdown, so its reads look at the flag too.
  const std::atomic<bool>* Add(int fd, Clock::time_point acceptedAt) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (stopping_) return nullptr;
    auto [it, added] = fds_.try_emplace(fd);
    (void)added;
    it->second.acceptedAt = acceptedAt;
    return &it->second.evicted;
  }
  void HeadArrived(int fd) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = fds_.find(fd);
    if (it != fds_.end()) it->second.headArrived = true;
  }
  void Close(int fd) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = fds_.find(fd);
    if (it != fds_.end() && it->second.evicted.load()) --evictedOpen_;
    if (it != fds_.end()) fds_.erase(it);
    ::shutdown(fd, SHUT_RDWR);
    ::close(fd);
  }
  // Shuts down the connection accepted first among those accepted before
  // `before` whose head has not arrived, so its worker lets it go; false
  // when there is none.
  bool EvictOldestIdle(Clock::time_point before) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto oldest = fds_.end();
    for (auto it = fds_.begin(); it != fds_.end(); ++it) {
      const Connection& c = it->second;
      if (c.headArrived || c.evicted.load() || c.acceptedAt >= before) continue;
      if (oldest == fds_.end() || c.acceptedAt < oldest->second.acceptedAt) oldest = it;
    }
    if (oldest == fds_.end()) return false;
    oldest->second.evicted = true;
    ++evictedOpen_;
    ::shutdown(oldest->first, SHUT_RDWR);
    return true;
  }
  // Connections a worker has taken and not yet closed.
  size_t taken() {
    std::lock_guard<std::mutex> lock(mutex_);
    return fds_.size();
  }
  // Connections shut down for a newcomer whose workers have not closed them yet.
  size_t evictedOpen() {
    std::lock_guard<std::mutex> lock(mutex_);
    return evictedOpen_;
  }
  void ShutdownAll() {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
    for (const auto& [fd, connection] : fds_) ::shutdown(fd, SHUT_RDWR);
  }

 private:
  struct Connection {
    Clock::time_point acceptedAt;
    bool headArrived = false;
    std::atomic<bool> evicted{false};
  };
  std::mutex mutex_;
  std::map<int, Connection> fds_;
  size_t evictedOpen_ = 0;
  bool stopping_ = false;
};

// The library's task queue for accepted connections: `workers` threads, and
// at most `maxHeld` connections served or waiting, not counting those shut
// down to make room whose workers have yet to close them. A connection
// beyond that takes the place of the oldest one still without its head
// after `grace`; when there is none, it is run at once on the accepting
// thread with tRefuse set, which answers 503 and closes it.
class HeldConnectionQueue : public httplib::TaskQueue {
 public:
  HeldConnectionQueue(size_t workers, size_t maxHeld, std::chrono::milliseconds grace,
                      OpenConnections* connections, std::atomic<size_t>* heldShown)
      : maxHeld_(maxHeld), grace_(grace), connections_(connections), heldShown_(heldShown) {
    for (size_t i = 0; i < workers; ++i) threads_.emplace_back([this] { Work(); });
  }
  ~HeldConnectionQueue() override { shutdown(); }

  void enqueue(std::function<void()> fn) override {
    {
      std::lock_guard<std::mutex> lock(queueLock_);
      const auto now = std::chrono::steady_clock::now();
      if (held_ < maxHeld_ + connections_->evictedOpen() || connections_->EvictOldestIdle(now - grace_)) {
        *heldShown_ = ++held_;
        jobs_.push_back({std::move(fn), now});
        wake_.notify_one();
        return;
      }
    }
    tRefuse = true;
    fn();
    tRefuse = false;
  }

  // Serves what was accepted (connections close fast once Stop shut them
  // down), then ends the threads.
  void shutdown() override {
    {
      std::lock_guard<std::mutex> lock(queueLock_);
      if (stopping_) return;
      stopping_ = true;
    }
    wake_.notify_all();
    for (std::thread& t : threads_) t.join();
  }

 private:
  struct Job {
    std::function<void()> fn;
    std::chrono::steady_clock::time_point acceptedAt;
  };
  void Work() {
    for (;;) {
      Job job;
      {
        std::unique_lock<std::mutex> lock(queueLock_);
        wake_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
        if (jobs_.empty()) return;
        job = std::move(jobs_.front());
        jobs_.pop_front();
      }
      tAcceptedAt = job.acceptedAt;
      job.fn();
      std::lock_guard<std::mutex> lock(queueLock_);
      *heldShown_ = --held_;
    }
  }

  const size_t maxHeld_;
  const std::chrono::milliseconds grace_;
  OpenConnections* const connections_;
  std::atomic<size_t>* const heldShown_;  // held_ for readers without the lock
  std::mutex queueLock_;  // guards jobs_, held_, stopping_
  std::condition_variable wake_;
  std::deque<Job> jobs_;
  size_t held_ = 0;
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

// The byte range [first, last] that `range` asks of `size` bytes, or none
// when it cannot be served (RFC 9110 14.1.2: a suffix range takes the last
// bytes, a last position past the end is cut to the end).
std::optional<std::pair<uint64_t, uint64_t>> ResolveRange(const std::pair<ssize_t, ssize_t>& range,
                                                          uint64_t size) {
  if (size == 0) return std::nullopt;
  if (range.first < 0) {
    if (range.second <= 0) return std::nullopt;
    const uint64_t n = std::min<uint64_t>(static_cast<uint64_t>(range.second), size);
    return std::pair{size - n, size - 1};
  }
  const uint64_t first = static_cast<uint64_t>(range.first);
  if (first >= size) return std::nullopt;
  uint64_t last = range.second < 0 ? size - 1 : static_cast<uint64_t>(range.second);
  if (last < first) return std::nullopt;
  return std::pair{first, std::min(last, size - 1)};
}

class BoundedServer : public httplib::Server {
 public:
  BoundedServer(const HttpServerOptions& options, OpenConnections* connections)
      : options_(options), connections_(connections) {}

 private:
  bool process_and_close_socket(int sock) override {
    if (tRefuse) {
      static constexpr char kBusy[] =
          "HTTP/1.1 503 Service Unavailable\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
      (void)!::send(sock, kBusy, sizeof kBusy - 1, MSG_DONTWAIT | MSG_NOSIGNAL);
      ::close(sock);
      return false;
    }
    // The head's time runs from the accept: waiting for a worker counts.
    const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - tAcceptedAt);
    const std::atomic<bool>* evicted = nullptr;
    if (waited >= options_.headTimeout || !(evicted = connections_->Add(sock, tAcceptedAt))) {
      ::close(sock);
      return false;
    }
    bool ok = false;
    {
      HttpAttemptBudget budget(options_.headTimeout - waited, options_.headBudget);
      budget.SetCancelFlag(evicted);
      HttpBudgetStream stream(sock, nullptr, &budget, options_.ioTimeout);
      tCurrentBudget = &budget;
      tCurrentSocket = sock;
      bool closed = false;
      ok = process_request(stream, true, closed, [&stream](httplib::Request& request) {
        stream.get_remote_ip_and_port(request.remote_addr, request.remote_port);
        // Ranges are ours to answer (see the GET handler).
        tRanges.reset();
        if (!request.ranges.empty()) tRanges = std::move(request.ranges);
        request.ranges.clear();
      });
      tCurrentBudget = nullptr;
      tCurrentSocket = -1;
      tRanges.reset();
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
  std::atomic<size_t> held{0};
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
  const size_t workers = options.workers > 0 ? static_cast<size_t>(options.workers) : 1;
  const size_t maxHeld = std::max(options.maxConnections, workers);
  server.new_task_queue = [workers, maxHeld, impl = impl_.get()] {
    return new HeldConnectionQueue(workers, maxHeld, impl->options.headGrace, &impl->connections, &impl->held);
  };
  server.set_pre_routing_handler([impl = impl_.get()](const httplib::Request& request, httplib::Response& response) {
    if (tCurrentBudget) {
      tCurrentBudget->EndHead();
      tCurrentBudget->ClearDeadline();
      impl->connections.HeadArrived(tCurrentSocket);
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
    uint64_t first = 0;
    uint64_t length = reply.length;
    if (tRanges && reply.status == 200) {
      const auto range = tRanges->size() == 1 ? ResolveRange(tRanges->front(), reply.length) : std::nullopt;
      if (!range) {
        response.status = 416;
        response.set_header("Content-Range", "bytes */" + std::to_string(reply.length));
        return;
      }
      first = range->first;
      length = range->second - range->first + 1;
      response.status = 206;
      response.set_header("Content-Range", "bytes " + std::to_string(range->first) + "-" +
                                               std::to_string(range->second) + "/" +
                                               std::to_string(reply.length));
    }
    if (length == 0) {
      response.set_content(std::string(), reply.contentType);
      return;
    }
    auto read = std::move(reply.read);
    response.set_content_provider(
        static_cast<size_t>(length), reply.contentType,
        [read, first](size_t offset, size_t length, httplib::DataSink& sink) {
          char buffer[64 * 1024];
          ssize_t n = read(first + offset, buffer, std::min(length, sizeof buffer));
          if (n <= 0) return false;
          return sink.write(buffer, static_cast<size_t>(n));
        });
  });
}

HttpServer::~HttpServer() { Stop(); }

size_t HttpServer::heldConnections() const { return impl_->held; }

size_t HttpServer::takenConnections() const { return impl_->connections.taken(); }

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
