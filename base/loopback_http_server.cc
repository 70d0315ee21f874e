// LoopbackHttpServer: bind, serve, stop.
#include "base/loopback_http_server.h"

namespace tavrin::testing {

LoopbackHttpServer::LoopbackHttpServer(std::unique_ptr<httplib::Server> server) : server_(std::move(server)) {
  // Binding to any port lets the system pick a free one on loopback; the port is kept for Url.
  port_ = server_->bind_to_any_port("127.0.0.1");
  thread_ = std::thread([this] { server_->listen_after_bind(); });
  while (!server_->is_running()) std::this_thread::yield();
}

LoopbackHttpServer::~LoopbackHttpServer() {
  // stop() makes listen_after_bind return on the server thread, which lets the join below finish.
  server_->stop();
  thread_.join();
}

std::string LoopbackHttpServer::Url(const std::string& scheme, const std::string& path) const {
  return scheme + "://127.0.0.1:" + std::to_string(port_) + path;
}

}  // namespace tavrin::testing
