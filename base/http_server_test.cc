// Tests of HttpServer on 127.0.0.1: what reaches the handler, what is
// answered without it, a busy port, and peers whose heads never end.
#include "base/http_server.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include "base/scripted_tcp_server.h"

namespace tavrin::rtc {
namespace {

using namespace std::chrono_literals;

HttpServerReply TextReply(const std::string& text) {
  HttpServerReply reply;
  reply.status = 200;
  reply.contentType = "application/octet-stream";
  reply.length = text.size();
  reply.read = [text](uint64_t offset, char* buffer, size_t size) -> ssize_t {
    size_t n = std::min(size, text.size() - static_cast<size_t>(offset));
    std::copy_n(text.data() + offset, n, buffer);
    return static_cast<ssize_t>(n);
  };
  return reply;
}

int ConnectTo(uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

TEST(HttpServerTest, GetAndHeadReachTheHandlerOtherMethodsGet404) {
  std::mutex lock;
  std::vector<std::string> seen;
  HttpServer server([&](const HttpServerRequest& request) {
    std::lock_guard<std::mutex> hold(lock);
    seen.push_back(request.method + " " + request.path);
    if (request.path == "/a.txt") return TextReply("contents");
    return HttpServerReply();
  });
  ASSERT_EQ(server.Start("127.0.0.1", 0), 0);
  httplib::Client client("127.0.0.1", server.port());

  auto get = client.Get("/a.txt");
  ASSERT_TRUE(get);
  EXPECT_EQ(get->status, 200);
  EXPECT_EQ(get->body, "contents");
  EXPECT_EQ(get->get_header_value("Content-Type"), "application/octet-stream");

  auto head = client.Head("/a.txt");
  ASSERT_TRUE(head);
  EXPECT_EQ(head->status, 200);
  EXPECT_EQ(head->get_header_value("Content-Length"), "8");
  EXPECT_TRUE(head->body.empty());

  auto missing = client.Get("/none");
  ASSERT_TRUE(missing);
  EXPECT_EQ(missing->status, 404);
  EXPECT_TRUE(missing->body.empty());

  auto post = client.Post("/a.txt", "data", "text/plain");
  ASSERT_TRUE(post);
  EXPECT_EQ(post->status, 404);
  auto del = client.Delete("/a.txt");
  ASSERT_TRUE(del);
  EXPECT_EQ(del->status, 404);

  std::lock_guard<std::mutex> hold(lock);
  EXPECT_EQ(seen, (std::vector<std::string>{"GET /a.txt", "HEAD /a.txt", "GET /none"}));
}

TEST(HttpServerTest, BusyPortFailsWithAddressInUse) {
  HttpServer first([](const HttpServerRequest&) { return HttpServerReply(); });
  ASSERT_EQ(first.Start("127.0.0.1", 0), 0);
  HttpServer second([](const HttpServerRequest&) { return HttpServerReply(); });
  int error = 0;
  EXPECT_EQ(second.Start("127.0.0.1", first.port(), &error), -1);
  EXPECT_EQ(error, EADDRINUSE);
}

// Sends up to `lines` request header lines until the server closes the
// connection; true when it did.
bool ServerHangsUpOnEndlessHead(uint16_t port, std::chrono::milliseconds pause, int lines) {
  int fd = ConnectTo(port);
  if (fd < 0) return false;
  bool closed = false;
  ::tavrin::testing::ScriptedTcpServer::SendAll(fd, "GET / HTTP/1.1\r\n");
  const std::string line = "X-Pad: " + std::string(100, 'a') + "\r\n";
  for (int k = 0; k < lines && !closed; ++k) {
    if (!::tavrin::testing::ScriptedTcpServer::SendAll(fd, line)) closed = true;
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 0) > 0) closed = true;  // end of stream (or an error answer) arrived
    if (pause.count() > 0) std::this_thread::sleep_for(pause);
  }
  ::close(fd);
  return closed;
}

TEST(HttpServerTest, RequestHeadsThatNeverEndAreCutOff) {
  std::atomic<int> handled{0};
  HttpServerOptions options;
  options.headBudget = 16 * 1024;
  options.headTimeout = 300ms;
  HttpServer server([&](const HttpServerRequest&) { ++handled; return HttpServerReply(); }, options);
  ASSERT_EQ(server.Start("127.0.0.1", 0), 0);
  EXPECT_TRUE(ServerHangsUpOnEndlessHead(server.port(), 0ms, 100000));  // the byte budget
  // 100 lines stay within the byte budget: only the head's deadline ends it.
  EXPECT_TRUE(ServerHangsUpOnEndlessHead(server.port(), 20ms, 100));
  EXPECT_EQ(handled, 0);
}

TEST(HttpServerTest, StopEndsOpenConnections) {
  HttpServerOptions options;
  options.headTimeout = 60s;
  options.ioTimeout = 60s;
  auto server = std::make_unique<HttpServer>([](const HttpServerRequest&) { return HttpServerReply(); }, options);
  ASSERT_EQ(server->Start("127.0.0.1", 0), 0);
  int fd = ConnectTo(server->port());
  ASSERT_GE(fd, 0);
  ASSERT_TRUE(::tavrin::testing::ScriptedTcpServer::SendAll(fd, "GET / HTTP/1.1\r\n"));
  std::this_thread::sleep_for(50ms);  // let a worker take the connection
  server->Stop();                      // must not wait for the minute-long time-outs
  char c;
  EXPECT_LE(::recv(fd, &c, 1, 0), 0);
  ::close(fd);
}

}  // namespace
}  // namespace tavrin::rtc
