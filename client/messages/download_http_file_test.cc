// Tests of DownloadHttpFile against an HTTP server on 127.0.0.1 run by the
// test: what is kept, what is retried, and that no invalid file remains.
#include "client/messages/download_http_file.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <map>
#include <mutex>
#include <thread>

#include "base/scripted_tcp_server.h"
#include "base/test_certificate.h"
#include "client/testing/test_temp_dir.h"

namespace tavrin {
namespace {

std::string Jpeg(size_t size) {
  std::string body(size, '\0');
  for (size_t k = 0; k < size; ++k) body[k] = static_cast<char>(k * 7 + 3);
  if (size > 0) body[0] = static_cast<char>(0xFF);
  if (size > 1) body[1] = static_cast<char>(0xD8);
  return body;
}

class DownloadHttpFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto count = [this](const httplib::Request& request) {
      std::lock_guard<std::mutex> lock(countLock_);
      ++hits_[request.path];
    };
    server_.Get("/big.jpg", [count](const httplib::Request& q, httplib::Response& r) {
      count(q);
      r.set_content(Jpeg(300000), "image/jpeg");
    });
    server_.Get("/3073.jpg", [count](const httplib::Request& q, httplib::Response& r) {
      count(q);
      r.set_content(Jpeg(3073), "image/jpeg");
    });
    server_.Get("/3072.jpg", [count](const httplib::Request& q, httplib::Response& r) {
      count(q);
      r.set_content(Jpeg(3072), "image/jpeg");
    });
    server_.Get("/page.html", [count](const httplib::Request& q, httplib::Response& r) {
      count(q);
      r.set_content("<html><body>" + std::string(5000, 'x') + "</body></html>", "text/html");
    });
    // An error answer whose body looks like a picture must not be kept.
    server_.Get("/missing.jpg", [count](const httplib::Request& q, httplib::Response& r) {
      count(q);
      r.status = 404;
      r.set_content(Jpeg(5000), "image/jpeg");
    });
    // Declares 10000 bytes, sends 5000 of a picture, then hangs up.
    server_.Get("/cut.jpg", [count](const httplib::Request& q, httplib::Response& r) {
      count(q);
      r.set_content_provider(10000, "image/jpeg", [](size_t offset, size_t, httplib::DataSink& sink) {
        if (offset >= 5000) return false;
        const std::string half = Jpeg(5000);
        sink.write(half.data(), half.size());
        return true;
      });
    });
    // Answers, then trickles the body far slower than a download may take.
    server_.Get("/slow-body.jpg", [this, count](const httplib::Request& q, httplib::Response& r) {
      count(q);
      r.set_chunked_content_provider("image/jpeg", [this](size_t offset, httplib::DataSink& sink) {
        if (stopping_ || offset > 100000) return false;
        const std::string piece = Jpeg(64);
        sink.write(piece.data(), piece.size());
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        return true;
      });
    });
    // Says nothing until well after the client's read time-out.
    server_.Get("/silent.jpg", [this, count](const httplib::Request& q, httplib::Response& r) {
      count(q);
      for (int k = 0; k < 100 && !stopping_; ++k) std::this_thread::sleep_for(std::chrono::milliseconds(10));
      r.set_content(Jpeg(5000), "image/jpeg");
    });
    // Not a picture, and never ending: only its first bytes may be read.
    server_.Get("/endless-page.html", [this, count](const httplib::Request& q, httplib::Response& r) {
      count(q);
      r.set_chunked_content_provider("text/html", [this](size_t, httplib::DataSink& sink) {
        if (stopping_) return false;
        const std::string piece(16384, 'x');
        return sink.write(piece.data(), piece.size());
      });
    });
    // A page twice, then the picture.
    server_.Get("/flaky.jpg", [this, count](const httplib::Request& q, httplib::Response& r) {
      count(q);
      if (++flaky_ <= 2)
        r.set_content("<html>busy</html>", "text/html");
      else
        r.set_content(Jpeg(4000), "image/jpeg");
    });
    port_ = server_.bind_to_any_port("127.0.0.1");
    ASSERT_GT(port_, 0);
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }

  void TearDown() override {
    stopping_ = true;
    server_.stop();
    thread_.join();
  }

  std::string Url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }
  int Hits(const std::string& path) {
    std::lock_guard<std::mutex> lock(countLock_);
    return hits_[path];
  }
  // No retry delay: only the attempt counts matter here. The time-outs are
  // roomy so a loaded machine does not cut good downloads short.
  static DownloadOptions Fast() {
    DownloadOptions options;
    options.retryDelay = std::chrono::milliseconds(0);
    options.connectTimeout = std::chrono::seconds(5);
    options.readTimeout = std::chrono::seconds(5);
    options.attemptTimeout = std::chrono::seconds(20);
    return options;
  }
  void ExpectNothingLeft(const std::string& target) {
    EXPECT_FALSE(std::filesystem::exists(target));
    EXPECT_FALSE(std::filesystem::exists(target + ".part"));
  }

  httplib::Server server_;
  std::thread thread_;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::atomic<int> flaky_{0};
  std::mutex countLock_;
  std::map<std::string, int> hits_;
  TestTempDir dir_;
};

TEST_F(DownloadHttpFileTest, ValidPicturesAreKept) {
  const std::pair<const char*, size_t> cases[] = {{"/big.jpg", 300000}, {"/3073.jpg", 3073}};
  for (const auto& [path, size] : cases) {
    SCOPED_TRACE(path);
    const std::string target = dir_.File(std::string(path).substr(1));
    EXPECT_EQ(DownloadHttpFile(Url(path), target, Fast()), 0);
    EXPECT_EQ(ReadFileBytes(target), Jpeg(size));
    EXPECT_FALSE(std::filesystem::exists(target + ".part"));
    EXPECT_EQ(Hits(path), 1);
  }
}

// An answer that is no picture is retried; one that is not even a JPEG's
// start is left after its first bytes, so an endless page ends too.
TEST_F(DownloadHttpFileTest, InvalidContentIsRetriedThirtyTimesAndNotKept) {
  for (const char* path : {"/3072.jpg", "/page.html", "/missing.jpg", "/endless-page.html"}) {
    SCOPED_TRACE(path);
    const std::string target = dir_.File("picture.jpg");
    EXPECT_EQ(DownloadHttpFile(Url(path), target, Fast()), 1);
    EXPECT_EQ(Hits(path), 31);
    ExpectNothingLeft(target);
  }
}

TEST_F(DownloadHttpFileTest, RetrySucceedsOnceThePictureArrives) {
  const std::string target = dir_.File("flaky.jpg");
  EXPECT_EQ(DownloadHttpFile(Url("/flaky.jpg"), target, Fast()), 0);
  EXPECT_EQ(Hits("/flaky.jpg"), 3);
  EXPECT_EQ(ReadFileBytes(target), Jpeg(4000));
}

TEST_F(DownloadHttpFileTest, SlowServersEndWithinTheTimeOuts) {
  DownloadOptions options = Fast();
  options.maxRetries = 1;
  options.readTimeout = std::chrono::milliseconds(100);
  options.attemptTimeout = std::chrono::milliseconds(150);
  const std::string target = dir_.File("slow.jpg");
  // A body that never ends in time, or one cut short of its declared
  // length, fails in transfer: no further attempt.
  for (const char* path : {"/slow-body.jpg", "/cut.jpg"}) {
    SCOPED_TRACE(path);
    EXPECT_EQ(DownloadHttpFile(Url(path), target, options), -1);
    EXPECT_EQ(Hits(path), 1);
    ExpectNothingLeft(target);
  }
  // No answer at all is a failure at once.
  EXPECT_EQ(DownloadHttpFile(Url("/silent.jpg"), target, options), -1);
  EXPECT_EQ(Hits("/silent.jpg"), 1);
  ExpectNothingLeft(target);
}

TEST_F(DownloadHttpFileTest, OversizedBodyIsAFinalFailure) {
  DownloadOptions options = Fast();
  options.maxBytes = 100000;
  const std::string target = dir_.File("big.jpg");
  // The same server would send the same body again: one attempt only.
  EXPECT_EQ(DownloadHttpFile(Url("/big.jpg"), target, options), -1);
  EXPECT_EQ(Hits("/big.jpg"), 1);
  ExpectNothingLeft(target);
  // Also when the body comes without a declared length.
  options.maxBytes = 5000;
  EXPECT_EQ(DownloadHttpFile(Url("/slow-body.jpg"), target, options), -1);
  EXPECT_EQ(Hits("/slow-body.jpg"), 1);
  ExpectNothingLeft(target);
}

// Peers whose answer head never ends: a flood (stopped by the head budget)
// and a trickle of timely lines (stopped only by the attempt's total time).
TEST_F(DownloadHttpFileTest, HeadsThatNeverEndFailWithoutRetry) {
  for (auto pause : {std::chrono::milliseconds(0), std::chrono::milliseconds(20)}) {
    SCOPED_TRACE(pause.count());
    testing::ScriptedTcpServer peer([pause](int fd, const std::atomic<bool>& stopping) {
      testing::ScriptedTcpServer::ReadHead(fd);
      if (!testing::ScriptedTcpServer::SendAll(fd, "HTTP/1.1 200 OK\r\n")) return;
      const std::string line = "X-Pad: " + std::string(100, 'a') + "\r\n";
      while (!stopping && testing::ScriptedTcpServer::SendAll(fd, line))
        if (pause.count() > 0) std::this_thread::sleep_for(pause);
    });
    DownloadOptions options = Fast();
    options.attemptTimeout = std::chrono::milliseconds(300);
    const std::string target = dir_.File("endless.jpg");
    EXPECT_EQ(DownloadHttpFile(peer.Url("/x.jpg"), target, options), -1);
    EXPECT_EQ(peer.StopAccepting(), 1);
    ExpectNothingLeft(target);
  }
}

TEST_F(DownloadHttpFileTest, RedirectFromHttpsToHttpIsRefused) {
  testing::TestCertificate certificate;
  if (!certificate.ok()) GTEST_SKIP() << "no openssl tool to make a test certificate";
  httplib::SSLServer tls(certificate.cert().c_str(), certificate.key().c_str());
  const std::string plainUrl = Url("/big.jpg");
  tls.Get("/down.jpg", [&](const httplib::Request&, httplib::Response& r) { r.set_redirect(plainUrl); });
  tls.Get("/up.jpg", [](const httplib::Request&, httplib::Response& r) { r.set_content(Jpeg(4000), "image/jpeg"); });
  const int tlsPort = tls.bind_to_any_port("127.0.0.1");
  std::thread tlsThread([&] { tls.listen_after_bind(); });
  while (!tls.is_running()) std::this_thread::yield();
  const std::string tlsUrl = "https://127.0.0.1:" + std::to_string(tlsPort);

  DownloadOptions options = Fast();
  options.caFile = certificate.cert();
  const std::string target = dir_.File("redirected.jpg");
  EXPECT_EQ(DownloadHttpFile(tlsUrl + "/down.jpg", target, options), -1);
  EXPECT_EQ(Hits("/big.jpg"), 0);
  ExpectNothingLeft(target);
  // https itself still works.
  EXPECT_EQ(DownloadHttpFile(tlsUrl + "/up.jpg", target, options), 0);
  EXPECT_EQ(ReadFileBytes(target), Jpeg(4000));
  tls.stop();
  tlsThread.join();
}

TEST_F(DownloadHttpFileTest, PartFileIsNeverWrittenThroughALink) {
  const std::string victim = dir_.File("victim");
  WriteFileBytes(victim, "keep me");
  const std::string target = dir_.File("linked.jpg");
  std::filesystem::create_symlink(victim, target + ".part");
  EXPECT_EQ(DownloadHttpFile(Url("/3073.jpg"), target, Fast()), 0);
  EXPECT_EQ(ReadFileBytes(victim), "keep me");
  EXPECT_FALSE(std::filesystem::is_symlink(target));
  EXPECT_EQ(ReadFileBytes(target), Jpeg(3073));
  EXPECT_FALSE(std::filesystem::exists(target + ".part"));
}

// Two answers listing one message start two downloads of its picture: the
// picture is fetched once and both find it whole.
TEST_F(DownloadHttpFileTest, TwoDownloadsOfOnePathFetchItOnce) {
  const std::string target = dir_.File("twice.jpg");
  int results[2] = {-2, -2};
  std::thread first([&] { results[0] = DownloadHttpFile(Url("/silent.jpg"), target, Fast()); });
  std::thread second([&] { results[1] = DownloadHttpFile(Url("/silent.jpg"), target, Fast()); });
  first.join();
  second.join();
  EXPECT_EQ(results[0], 0);
  EXPECT_EQ(results[1], 0);
  EXPECT_EQ(Hits("/silent.jpg"), 1);
  EXPECT_EQ(ReadFileBytes(target), Jpeg(5000));
  EXPECT_FALSE(std::filesystem::exists(target + ".part"));
}

TEST_F(DownloadHttpFileTest, ExistingFileIsNeverFetchedAgain) {
  const std::string target = dir_.File("present.jpg");
  WriteFileBytes(target, "not a picture");
  EXPECT_EQ(DownloadHttpFile(Url("/big.jpg"), target, Fast()), 0);
  EXPECT_EQ(Hits("/big.jpg"), 0);
  EXPECT_EQ(ReadFileBytes(target), "not a picture");
}

TEST_F(DownloadHttpFileTest, BadArgumentsAndUnreachableServersFail) {
  const std::string target = dir_.File("x.jpg");
  EXPECT_EQ(DownloadHttpFile("", target, Fast()), -1);
  EXPECT_EQ(DownloadHttpFile(Url("/big.jpg"), "", Fast()), -1);
  EXPECT_EQ(DownloadHttpFile("ftp://127.0.0.1/x.jpg", target, Fast()), -1);
  EXPECT_EQ(DownloadHttpFile("http:///x.jpg", target, Fast()), -1);
  EXPECT_EQ(DownloadHttpFile(Url("/big jpg"), target, Fast()), -1);
  // https to a plain HTTP server fails its handshake: no answer.
  EXPECT_EQ(DownloadHttpFile("https://127.0.0.1:" + std::to_string(port_) + "/big.jpg", target, Fast()), -1);
  // A bound socket that does not listen refuses the connection.
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length), 0);
  EXPECT_EQ(DownloadHttpFile("http://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/x.jpg",
                             target, Fast()),
            -1);
  ::close(fd);
  ExpectNothingLeft(target);
}

TEST_F(DownloadHttpFileTest, UnwritableTargetFails) {
  EXPECT_EQ(DownloadHttpFile(Url("/big.jpg"), dir_.File("no/such/folder/x.jpg"), Fast()), -1);
}

}  // namespace
}  // namespace tavrin
