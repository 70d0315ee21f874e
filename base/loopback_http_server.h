// LoopbackHttpServer: a cpp-httplib server (plain or TLS) on a free port of
// 127.0.0.1, serving on a thread of its own for the length of a test.
#pragma once

#include <httplib.h>

#include <memory>
#include <string>
#include <thread>

namespace tavrin::testing {

class LoopbackHttpServer {
 public:
  // Routes are set on `server` before it is handed over.
  explicit LoopbackHttpServer(std::unique_ptr<httplib::Server> server);
  ~LoopbackHttpServer();
  LoopbackHttpServer(const LoopbackHttpServer&) = delete;
  LoopbackHttpServer& operator=(const LoopbackHttpServer&) = delete;

  int port() const { return port_; }
  std::string Url(const std::string& scheme, const std::string& path) const;

 private:
  std::unique_ptr<httplib::Server> server_;
  std::thread thread_;
  int port_ = 0;
};

}  // namespace tavrin::testing
