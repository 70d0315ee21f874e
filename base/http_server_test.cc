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
#include <cerrno>
#include <chrono>
#include <mutex>
#include <string>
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
  for (int i = 0; server->takenConnections() != 1u; ++i) {  // a worker reads the head
    ASSERT_LT(i, 2000) << "no worker took the connection";
    std::this_thread::sleep_for(10ms);
  }
  server->Stop();  // must not wait for the minute-long time-outs
  char c;
  EXPECT_LE(::recv(fd, &c, 1, 0), 0);
  ::close(fd);
}

// One range is answered 206 with exactly its bytes; a range that cannot be
// served and a request of several ranges get 416 and no body.
TEST(HttpServerTest, OneRangeIs206SeveralAre416) {
  HttpServer server([](const HttpServerRequest&) { return TextReply("0123456789"); });
  ASSERT_EQ(server.Start("127.0.0.1", 0), 0);
  const struct {
    const char* range;  // nullptr: no Range header
    int status;
    const char* body;
    const char* contentRange;
  } cases[] = {
      {nullptr, 200, "0123456789", ""},
      {"bytes=2-4", 206, "234", "bytes 2-4/10"},
      {"bytes=8-", 206, "89", "bytes 8-9/10"},
      {"bytes=-3", 206, "789", "bytes 7-9/10"},
      {"bytes=-30", 206, "0123456789", "bytes 0-9/10"},
      {"bytes=5-100", 206, "56789", "bytes 5-9/10"},
      {"bytes=10-", 416, "", "bytes */10"},
      {"bytes=0-0,0-0", 416, "", "bytes */10"},
      {"bytes=0-1,4-5", 416, "", "bytes */10"},
  };
  httplib::Client client("127.0.0.1", server.port());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.range ? c.range : "no range");
    httplib::Headers headers;
    if (c.range) headers.emplace("Range", c.range);
    auto result = client.Get("/f", headers);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->status, c.status);
    EXPECT_EQ(result->body, c.body);
    EXPECT_EQ(result->get_header_value("Content-Range"), c.contentRange);
  }
  // Hundreds of overlapping ranges cost a short answer, not a body each.
  std::string many = "bytes=0-9";
  for (int i = 0; i < 800; ++i) many += ",0-9";
  auto result = client.Get("/f", httplib::Headers{{"Range", many}});
  ASSERT_TRUE(result);
  EXPECT_EQ(result->status, 416);
  EXPECT_TRUE(result->body.empty());
}

// Waits until every socket in `fds` was closed or answered by the server,
// or `limit` passed; returns how many were. The first bytes each sent go
// into `answers`.
size_t WaitForHangUps(const std::vector<int>& fds, std::chrono::milliseconds limit,
                      std::vector<std::string>* answers = nullptr) {
  const auto end = std::chrono::steady_clock::now() + limit;
  std::vector<bool> done(fds.size(), false);
  size_t count = 0;
  if (answers) answers->assign(fds.size(), "");
  while (count < fds.size() && std::chrono::steady_clock::now() < end) {
    std::vector<pollfd> polls;
    for (int fd : fds) polls.push_back({fd, POLLIN, 0});
    ::poll(polls.data(), polls.size(), 20);
    for (size_t i = 0; i < fds.size(); ++i) {
      if (done[i] || polls[i].revents == 0) continue;
      char buffer[256];
      const ssize_t n = ::recv(fds[i], buffer, sizeof buffer, MSG_DONTWAIT);
      if (n > 0 && answers) (*answers)[i].append(buffer, static_cast<size_t>(n));
      if (n > 0 || n == 0 || errno != EAGAIN) {
        done[i] = true;
        ++count;
      }
    }
  }
  return count;
}

// Idle peers: beyond the bound they are turned away at once with 503; below
// it they delay nobody, and a GET is answered while they sit there.
TEST(HttpServerTest, HeldConnectionsAreBoundedAndIdlePeersBlockNobody) {
  HttpServerOptions options;
  options.headTimeout = 20s;
  options.ioTimeout = 20s;
  options.headGrace = 20s;  // none of the idle peers is old enough to give way
  HttpServer server([](const HttpServerRequest&) { return TextReply("file"); }, options);
  ASSERT_EQ(server.Start("127.0.0.1", 0), 0);
  std::vector<int> idle;
  for (int i = 0; i < 6; ++i) idle.push_back(ConnectTo(server.port()));
  {
    httplib::Client client("127.0.0.1", server.port());
    client.set_read_timeout(5s);
    auto result = client.Get("/f");
    ASSERT_TRUE(result) << "a GET behind six idle connections";
    EXPECT_EQ(result->body, "file");
  }
  // The GET's connection counts until its worker lets it go; only then are
  // the six idle ones all that is held.
  for (int i = 0; server.heldConnections() != 6u; ++i) {
    ASSERT_LT(i, 500) << "held: " << server.heldConnections();
    std::this_thread::sleep_for(10ms);
  }
  for (int i = 6; i < 16; ++i) idle.push_back(ConnectTo(server.port()));
  std::vector<int> beyond;
  for (int i = 0; i < 20; ++i) beyond.push_back(ConnectTo(server.port()));
  std::vector<std::string> answers;
  EXPECT_EQ(WaitForHangUps(beyond, 10s, &answers), beyond.size());
  for (const std::string& answer : answers) EXPECT_EQ(answer.rfind("HTTP/1.1 503", 0), 0u) << answer;
  EXPECT_EQ(WaitForHangUps(idle, 200ms), 0u) << "held connections stay until their deadline";
  for (int fd : idle) ::close(fd);
  for (int fd : beyond) ::close(fd);
  // Once they are gone, requests are served again.
  httplib::Client client("127.0.0.1", server.port());
  for (int i = 0; i < 50; ++i) {
    auto result = client.Get("/f");
    if (result && result->status == 200) break;
    std::this_thread::sleep_for(20ms);
    ASSERT_LT(i, 49) << "never served again";
  }
}

// Peers that trickle their heads a byte at a time fill every place and
// reconnect when cut off. Once they have been at it longer than the grace,
// each GET takes the place of the oldest of them and is served; younger
// ones keep theirs.
TEST(HttpServerTest, TricklingPeersGiveWayToGets) {
  HttpServerOptions options;
  options.headTimeout = 20s;
  options.ioTimeout = 20s;
  options.headGrace = 300ms;
  HttpServer server([](const HttpServerRequest&) { return TextReply("file"); }, options);
  ASSERT_EQ(server.Start("127.0.0.1", 0), 0);
  const auto waitHeld = [&](size_t count) {
    for (int i = 0; server.heldConnections() != count; ++i) {
      ASSERT_LT(i, 500) << "held: " << server.heldConnections();
      std::this_thread::sleep_for(10ms);
    }
  };
  std::vector<int> tricklers;
  for (size_t i = 0; i < options.maxConnections; ++i) tricklers.push_back(ConnectTo(server.port()));
  waitHeld(options.maxConnections);
  std::this_thread::sleep_for(options.headGrace);  // every trickler is now past it
  const size_t gets = 8;
  size_t served = 0;
  for (size_t i = 0; i < gets; ++i) {
    SCOPED_TRACE(i);
    for (int fd : tricklers) ASSERT_EQ(::send(fd, "G", 1, MSG_NOSIGNAL), 1);
    httplib::Client client("127.0.0.1", server.port());
    client.set_read_timeout(5s);
    auto result = client.Get("/f");
    if (result && result->status == 200 && result->body == "file") ++served;
    // The oldest trickler gave way, and reconnects once the GET's place is
    // free (else it would push out the next one at once).
    EXPECT_EQ(WaitForHangUps({tricklers[i]}, 10s), 1u);
    waitHeld(options.maxConnections - 1);
    ::close(tricklers[i]);
    tricklers[i] = ConnectTo(server.port());
    waitHeld(options.maxConnections);
  }
  EXPECT_EQ(served, gets);
  EXPECT_EQ(WaitForHangUps(tricklers, 200ms), 0u) << "the others stay until their deadline";
  for (int fd : tricklers) ::close(fd);
}

// With fewer workers than held connections, the time a connection waits for
// a worker counts against its head's deadline: four idle peers behind one
// worker are all cut off about one deadline after they connected, not one
// deadline after another.
TEST(HttpServerTest, QueueWaitCountsAgainstTheHeadDeadline) {
  HttpServerOptions options;
  options.workers = 1;
  options.headTimeout = 600ms;
  HttpServer server([](const HttpServerRequest&) { return TextReply("file"); }, options);
  ASSERT_EQ(server.Start("127.0.0.1", 0), 0);
  std::vector<int> idle;
  for (int i = 0; i < 5; ++i) idle.push_back(ConnectTo(server.port()));
  // One after another they would take 3 s.
  EXPECT_EQ(WaitForHangUps(idle, 1800ms), idle.size());
  for (int fd : idle) ::close(fd);
}

}  // namespace
}  // namespace tavrin::rtc
