// ScriptedTcpServer: a TCP listener on 127.0.0.1 for tests that runs a script
// on each accepted connection, each on a thread of its own: a peer that
// misbehaves (endless heads, trickled bodies, silence) in ways a real server
// library will not.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace tavrin::testing {

class ScriptedTcpServer {
 public:
  // `stopping` turns true when the server is being destroyed; long scripts
  // poll it and return.
  using Script = std::function<void(int fd, const std::atomic<bool>& stopping)>;

  explicit ScriptedTcpServer(Script script);
  ~ScriptedTcpServer();
  ScriptedTcpServer(const ScriptedTcpServer&) = delete;
  ScriptedTcpServer& operator=(const ScriptedTcpServer&) = delete;

  uint16_t port() const { return port_; }
  std::string Url(std::string_view path) const;
  int connections() const { return connections_; }
  // Takes the connections the kernel already holds for it, stops taking
  // more and returns how many were taken in all: exact once the client has
  // returned, however late this server's thread got to run.
  int StopAccepting();

  // Reads up to the blank line that ends a request head (or until the peer
  // stops sending); returns what was read.
  static std::string ReadHead(int fd);
  // Sends everything; false once the peer is gone.
  static bool SendAll(int fd, std::string_view data);

 private:
  void AcceptLoop();
  void Take(int fd);

  Script script_;
  int listenFd_ = -1;
  uint16_t port_ = 0;
  std::atomic<bool> stopping_{false};
  std::atomic<bool> closing_{false};  // StopAccepting: take what is pending, then stop
  std::atomic<int> connections_{0};
  std::thread acceptThread_;
  std::mutex workersLock_;  // guards workers_
  std::vector<std::thread> workers_;
};

}  // namespace tavrin::testing
