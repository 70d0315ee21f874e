// Tests of HttpClientTransaction against servers on 127.0.0.1: a real
// cpp-httplib server for the ordinary paths and redirects, scripted peers
// for heads that never end and bodies that never finish.
#include "base/http_client_transaction.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <map>
#include <mutex>
#include <thread>

#include "base/loopback_http_server.h"
#include "base/scripted_tcp_server.h"
#include "base/test_certificate.h"

namespace tavrin::rtc {
namespace {

using ::tavrin::testing::LoopbackHttpServer;
using ::tavrin::testing::ScriptedTcpServer;
using ::tavrin::testing::TestCertificate;
using namespace std::chrono_literals;

// Keeps what the transaction handed over.
class RecordingSink : public HttpResponseSink {
 public:
  bool OnHead(int s, std::optional<uint64_t> length) override {
    ++heads;
    status = s;
    declared = length;
    return true;
  }
  // Appends each chunk, then returns false once the collected body is longer than stopAfter. With
  // stopAfter at 0, the first non-empty chunk stops the transaction, which reports kStopped (see
  // the last check of the first test).
  bool OnBody(const char* data, size_t size) override {
    body.append(data, size);
    return body.size() <= stopAfter;
  }
  int heads = 0;
  int status = 0;
  std::optional<uint64_t> declared;
  std::string body;
  // With SIZE_MAX, body.size() <= stopAfter always holds, so a sink left at the default never
  // stops the transfer.
  size_t stopAfter = SIZE_MAX;
};

// Gives roomy per-step time-outs under a longer total. Tests that probe the total deadline shrink
// only totalTimeout, so a connect or single-read time-out never fires first. Options built here
// return a 302 as the answer rather than following it.
HttpTransactionOptions Options() {
  HttpTransactionOptions options;
  options.headers = {{"User-Agent", "tester"}};
  options.connectTimeout = 5s;
  options.ioTimeout = 5s;
  options.totalTimeout = 20s;
  return options;
}

TEST(HttpClientTransactionTest, GetHandsStatusHeadAndBodyToTheSink) {
  auto server = std::make_unique<httplib::Server>();
  std::mutex lock;  // the handler's thread writes what the test reads
  std::string agent;
  server->Get("/a", [&](const httplib::Request& q, httplib::Response& r) {
    std::lock_guard<std::mutex> hold(lock);
    agent = q.get_header_value("User-Agent");
    r.set_content("hello", "text/plain");
  });
  server->Get("/gone", [](const httplib::Request&, httplib::Response& r) {
    r.status = 404;
    r.set_content("not here", "text/plain");
  });
  server->Get("/empty", [](const httplib::Request&, httplib::Response& r) { r.status = 204; });
  LoopbackHttpServer loop(std::move(server));

  RecordingSink sink;
  HttpTransactionResult result = HttpClientTransaction(Options()).Get(loop.Url("http", "/a"), &sink);
  EXPECT_EQ(result.error, HttpError::kNone);
  EXPECT_EQ(sink.status, 200);
  // Five is the Content-Length the server sends for "hello", handed to OnHead before any body.
  EXPECT_EQ(sink.declared, 5u);
  EXPECT_EQ(sink.body, "hello");
  {
    std::lock_guard<std::mutex> hold(lock);
    EXPECT_EQ(agent, "tester");
  }

  // A host name is looked up within the attempt's time, then used as the host.
  RecordingSink named;
  result = HttpClientTransaction(Options()).Get("http://localhost:" + std::to_string(loop.port()) + "/a", &named);
  EXPECT_EQ(result.error, HttpError::kNone);
  EXPECT_EQ(named.body, "hello");

  RecordingSink missing;
  result = HttpClientTransaction(Options()).Get(loop.Url("http", "/gone"), &missing);
  EXPECT_EQ(result.error, HttpError::kNone);
  // A 404 is still a completed transaction: the status goes into the result and the error stays
  // kNone.
  EXPECT_EQ(result.status, 404);
  EXPECT_EQ(missing.body, "not here");

  RecordingSink empty;
  result = HttpClientTransaction(Options()).Get(loop.Url("http", "/empty"), &empty);
  EXPECT_EQ(result.error, HttpError::kNone);
  // A 204 carries no body, but the head is still handed over exactly once.
  EXPECT_EQ(empty.heads, 1);
  EXPECT_EQ(empty.status, 204);

  RecordingSink stopped;
  stopped.stopAfter = 0;
  EXPECT_EQ(HttpClientTransaction(Options()).Get(loop.Url("http", "/a"), &stopped).error, HttpError::kStopped);
}

TEST(HttpClientTransactionTest, PostStreamsTheBodyInBoundedReads) {
  auto server = std::make_unique<httplib::Server>();
  std::mutex lock;  // the handler's thread writes what the test reads
  std::string received;
  std::string type;
  server->Post("/up", [&](const httplib::Request& q, httplib::Response& r, const httplib::ContentReader& read) {
    std::lock_guard<std::mutex> hold(lock);
    type = q.get_header_value("Content-Type");
    read([&](const char* data, size_t size) {
      received.append(data, size);
      return true;
    });
    r.set_content("ok", "text/plain");
  });
  LoopbackHttpServer loop(std::move(server));

  // With 300000 bytes and each read asked for at most 64 KiB (65536), the body needs at least five
  // reader calls. This shows the body is streamed, not read whole.
  const size_t total = 300000;
  size_t largestRead = 0;
  HttpRequestBody body;
  body.length = total;
  body.contentType = "application/octet-stream";
  body.read = [&](uint64_t offset, char* buffer, size_t size) -> ssize_t {
    largestRead = std::max(largestRead, size);
    // The byte at each offset depends only on the offset. Because 251 does not divide any
    // power-of-two read size, a chunk sent twice, skipped or shifted breaks the sampled check
    // below.
    for (size_t k = 0; k < size; ++k) buffer[k] = static_cast<char>((offset + k) % 251);
    return static_cast<ssize_t>(size);
  };
  RecordingSink sink;
  HttpTransactionResult result = HttpClientTransaction(Options()).Post(loop.Url("http", "/up"), body, &sink);
  EXPECT_EQ(result.error, HttpError::kNone);
  EXPECT_EQ(sink.body, "ok");
  EXPECT_LE(largestRead, 64u * 1024);
  {
    std::lock_guard<std::mutex> hold(lock);
    EXPECT_EQ(type, "application/octet-stream");
    ASSERT_EQ(received.size(), total);
    // Samples every 9973rd byte, about 31 checks, instead of comparing all 300000.
    for (size_t k = 0; k < total; k += 9973) ASSERT_EQ(received[k], static_cast<char>(k % 251));
  }

  // A reader that fails ends the transaction instead of sending short.
  body.read = [](uint64_t, char*, size_t) -> ssize_t { return -1; };
  RecordingSink failed;
  // Only asserts some error. The exact code for a failing reader is left open.
  EXPECT_NE(HttpClientTransaction(Options()).Post(loop.Url("http", "/up"), body, &failed).error, HttpError::kNone);
}

// Scripts of peers that never finish: each sends a status line and then
// header lines (or body bytes) until the client goes away.
void EndlessHeaders(int fd, const std::atomic<bool>& stopping, std::chrono::milliseconds pause) {
  // Consumes the client's request head before answering, so the reply is not sent into unread
  // input.
  ScriptedTcpServer::ReadHead(fd);
  if (!ScriptedTcpServer::SendAll(fd, "HTTP/1.1 200 OK\r\n")) return;
  // Each pad line is 109 bytes (7 + 100 + 2). The head never gets its closing blank line.
  const std::string line = "X-Pad: " + std::string(100, 'a') + "\r\n";
  while (!stopping && ScriptedTcpServer::SendAll(fd, line))
    if (pause.count() > 0) std::this_thread::sleep_for(pause);
}

TEST(HttpClientTransactionTest, HeadsThatNeverEndMeetTheBudgetOrTheDeadline) {
  // Fast: the byte budget stops it long before the (roomy) deadline.
  ScriptedTcpServer flood([](int fd, const std::atomic<bool>& stopping) { EndlessHeaders(fd, stopping, 0ms); });
  HttpTransactionOptions options = Options();
  // At 32768 bytes and 109 bytes per line, the budget is passed after about 300 lines, which
  // arrive at full speed, far inside the 20 s total.
  options.headBudget = 32 * 1024;
  RecordingSink sink;
  HttpTransactionResult result = HttpClientTransaction(options).Get(flood.Url("/x"), &sink);
  EXPECT_EQ(result.error, HttpError::kHeadTooLarge);
  // A head that never completes must never reach the sink.
  EXPECT_EQ(sink.heads, 0);

  // Slow: every read is timely, so only the total time can end it.
  ScriptedTcpServer trickle([](int fd, const std::atomic<bool>& stopping) { EndlessHeaders(fd, stopping, 20ms); });
  options = Options();
  // One line every 20 ms keeps each read well inside the 5 s ioTimeout. Only the 300 ms total ends
  // the attempt, after about 15 lines.
  options.totalTimeout = 300ms;
  result = HttpClientTransaction(options).Get(trickle.Url("/x"), &sink);
  EXPECT_EQ(result.error, HttpError::kTimeout);
  EXPECT_EQ(sink.heads, 0);
}

TEST(HttpClientTransactionTest, BodyThatNeverEndsMeetsTheDeadline) {
  ScriptedTcpServer trickle([](int fd, const std::atomic<bool>& stopping) {
    ScriptedTcpServer::ReadHead(fd);
    // Declares 100000000 bytes but sends 64 bytes every 10 ms, about 6.4 KB/s, so the body would
    // take hours to finish.
    if (!ScriptedTcpServer::SendAll(fd, "HTTP/1.1 200 OK\r\nContent-Length: 100000000\r\n\r\n")) return;
    while (!stopping && ScriptedTcpServer::SendAll(fd, std::string(64, 'b')))
      std::this_thread::sleep_for(10ms);
  });
  HttpTransactionOptions options = Options();
  options.totalTimeout = 300ms;
  RecordingSink sink;
  HttpTransactionResult result = HttpClientTransaction(options).Get(trickle.Url("/x"), &sink);
  EXPECT_EQ(result.error, HttpError::kTimeout);
  // The head arrived before the deadline, so the result reports it was answered even though the
  // body timed out.
  EXPECT_TRUE(result.answered);
  EXPECT_EQ(sink.declared, 100000000u);

  // With roomy time-outs, only the owner's cancel flag ends it.
  std::atomic<bool> cancel{false};
  options = Options();
  // The total time is the default 20 s here, so only the flag, raised after 100 ms, can end the
  // trickle within the test.
  options.cancel = &cancel;
  std::thread canceller([&] {
    std::this_thread::sleep_for(100ms);
    cancel = true;
  });
  result = HttpClientTransaction(options).Get(trickle.Url("/x"), &sink);
  // Joined before checking so the thread that writes `cancel` has finished by the time the test
  // ends.
  canceller.join();
  EXPECT_EQ(result.error, HttpError::kCancelled);
}

TEST(HttpClientTransactionTest, RefusedConnectionAndBadUrlFail) {
  // Heap-allocated so the server can be destroyed while its URL is kept, leaving a port that
  // refuses connections.
  ScriptedTcpServer* gone = new ScriptedTcpServer([](int, const std::atomic<bool>&) {});
  const std::string url = gone->Url("/x");
  delete gone;  // nothing listens on its port now
  RecordingSink sink;
  EXPECT_EQ(HttpClientTransaction(Options()).Get(url, &sink).error, HttpError::kConnect);
  // The space in the path makes the URL fail to parse, giving kBadUrl rather than a connection
  // error.
  EXPECT_EQ(HttpClientTransaction(Options()).Get("http://127.0.0.1/a b", &sink).error, HttpError::kBadUrl);
}

TEST(HttpClientTransactionTest, RedirectsAreFollowedButNeverFromHttpsToHttp) {
  TestCertificate certificate;
  if (!certificate.ok()) GTEST_SKIP() << "no openssl tool to make a test certificate";
  auto plainServer = std::make_unique<httplib::Server>();
  plainServer->Get("/target", [](const httplib::Request&, httplib::Response& r) { r.set_content("arrived", "text/plain"); });
  // Redirects to itself, so any redirect limit is exceeded. With 5 allowed, the sixth hop yields
  // kTooManyRedirects.
  plainServer->Get("/loop", [](const httplib::Request&, httplib::Response& r) { r.set_redirect("/loop"); });
  // A relative Location, resolved against /hop, gives /target, which result.url.target reports
  // after following it.
  plainServer->Get("/hop", [](const httplib::Request&, httplib::Response& r) { r.set_redirect("target"); });
  LoopbackHttpServer plain(std::move(plainServer));
  const std::string plainTarget = plain.Url("http", "/target");
  auto tlsServer = std::make_unique<httplib::SSLServer>(certificate.cert().c_str(), certificate.key().c_str());
  // Sends an https request to an absolute http URL on the plain server, a downgrade the
  // transaction must refuse.
  tlsServer->Get("/down", [&](const httplib::Request&, httplib::Response& r) { r.set_redirect(plainTarget); });
  tlsServer->Get("/fine", [](const httplib::Request&, httplib::Response& r) { r.set_content("secure", "text/plain"); });
  LoopbackHttpServer tls(std::move(tlsServer));

  HttpTransactionOptions options = Options();
  options.maxRedirects = 5;
  // Trusts the self-made certificate. Without this, the handshake fails, as the last check shows.
  options.caFile = certificate.cert();

  RecordingSink followed;
  HttpTransactionResult result = HttpClientTransaction(options).Get(plain.Url("http", "/hop"), &followed);
  EXPECT_EQ(result.error, HttpError::kNone);
  EXPECT_EQ(followed.body, "arrived");
  EXPECT_EQ(result.url.target, "/target");

  RecordingSink secure;
  EXPECT_EQ(HttpClientTransaction(options).Get(tls.Url("https", "/fine"), &secure).error, HttpError::kNone);
  EXPECT_EQ(secure.body, "secure");

  RecordingSink downgraded;
  result = HttpClientTransaction(options).Get(tls.Url("https", "/down"), &downgraded);
  EXPECT_EQ(result.error, HttpError::kRedirectRefused);
  // The refused redirect's own head is not handed to the sink either.
  EXPECT_EQ(downgraded.heads, 0);

  RecordingSink looping;
  EXPECT_EQ(HttpClientTransaction(options).Get(plain.Url("http", "/loop"), &looping).error,
            HttpError::kTooManyRedirects);

  // Without redirects allowed the redirect is the answer.
  RecordingSink asIs;
  result = HttpClientTransaction(Options()).Get(plain.Url("http", "/hop"), &asIs);
  EXPECT_EQ(result.error, HttpError::kNone);
  EXPECT_EQ(asIs.status, 302);

  // An untrusted certificate fails the handshake.
  RecordingSink untrusted;
  // Options() sets no caFile, so the self-made certificate is not trusted and the handshake fails
  // with kTls.
  EXPECT_EQ(HttpClientTransaction(Options()).Get(tls.Url("https", "/fine"), &untrusted).error, HttpError::kTls);
}

}  // namespace
}  // namespace tavrin::rtc
