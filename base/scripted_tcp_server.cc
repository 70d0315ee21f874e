// ScriptedTcpServer: accept loop and per-connection script threads.
#include "base/scripted_tcp_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace tavrin::testing {

// Port 0 in the zeroed address lets the kernel pick a free loopback port, which getsockname then
// reads back. If any step fails, port_ stays 0 and no accept thread starts.
ScriptedTcpServer::ScriptedTcpServer(Script script) : script_(std::move(script)) {
  listenFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (listenFd_ >= 0 && ::bind(listenFd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
      ::listen(listenFd_, 16) == 0 &&
      ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
    port_ = ntohs(address.sin_port);
    acceptThread_ = std::thread([this] { AcceptLoop(); });
  }
}

ScriptedTcpServer::~ScriptedTcpServer() {
  // Set first, so the accept loop sees it within one 20 ms poll and running scripts can return.
  // The accept thread is joined before workers_ is taken, so Take cannot add a thread after the
  // swap, and the listening socket is closed only after every join.
  stopping_ = true;
  if (acceptThread_.joinable()) acceptThread_.join();
  std::vector<std::thread> workers;
  {
    std::lock_guard<std::mutex> lock(workersLock_);
    workers.swap(workers_);
  }
  for (auto& worker : workers) worker.join();
  if (listenFd_ >= 0) ::close(listenFd_);
}

std::string ScriptedTcpServer::Url(std::string_view path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + std::string(path);
}

void ScriptedTcpServer::AcceptLoop() {
  while (!stopping_) {
    // Once StopAccepting was called, take only what the kernel holds.
    const bool draining = closing_;
    pollfd p{listenFd_, POLLIN, 0};
    // A 20 ms wait keeps stopping_ checked often. While draining, a zero timeout reports only
    // connections already queued, and an empty queue ends the loop.
    if (::poll(&p, 1, draining ? 0 : 20) <= 0) {
      if (draining) return;
      continue;
    }
    int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd >= 0) Take(fd);
    else if (draining) return;
  }
}

void ScriptedTcpServer::Take(int fd) {
  // Counted before the worker is queued, so StopAccepting's result includes every connection
  // accepted so far.
  ++connections_;
  std::lock_guard<std::mutex> lock(workersLock_);
  workers_.emplace_back([this, fd] {
    script_(fd, stopping_);
    ::close(fd);
  });
}

int ScriptedTcpServer::StopAccepting() {
  closing_ = true;
  if (acceptThread_.joinable()) acceptThread_.join();
  return connections_;
}

std::string ScriptedTcpServer::ReadHead(int fd) {
  std::string head;
  char c;
  // Reads one byte per recv, so nothing past the blank line is consumed and the body stays in the
  // socket for the script. Stops at 64 KiB, after 5 s of silence, or when recv does not return a
  // byte.
  while (head.size() < 65536 && head.find("\r\n\r\n") == std::string::npos) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 5000) <= 0) break;
    if (::recv(fd, &c, 1, 0) != 1) break;
    head += c;
  }
  return head;
}

bool ScriptedTcpServer::SendAll(int fd, std::string_view data) {
  while (!data.empty()) {
    // MSG_NOSIGNAL makes a closed peer an error return instead of SIGPIPE. A partial send advances
    // the view and loops, and EINTR retries.
    ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

}  // namespace tavrin::testing
