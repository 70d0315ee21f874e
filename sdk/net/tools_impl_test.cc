// Tests of ToolsImpl against servers on 127.0.0.1: requests and their
// reports, the streamed upload, time-outs as totals, body caps, the local
// file server with its path table, the issue tracker upload and DecryptText.
#include "sdk/net/tools_impl.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <malloc.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <random>
#include <thread>

#include "base/log_test_support.h"
#include "base/loopback_http_server.h"
#include "base/scripted_tcp_server.h"
#include "base/thread.h"

// Declared weak so the test links without a sanitizer runtime; the function's address is then
// null, which HeapInUse tests before calling it.
extern "C" size_t __sanitizer_get_current_allocated_bytes() __attribute__((weak));

namespace tavrin {
namespace {

using namespace std::chrono_literals;
using testing::LoopbackHttpServer;
using testing::ScriptedTcpServer;

// Bytes allocated right now: the sanitizer's own count when its runtime is linked in, otherwise
// glibc's in-use total (uordblks). The only use takes a difference between two readings, so the
// two sources never need to agree with each other.
size_t HeapInUse() {
  if (__sanitizer_get_current_allocated_bytes) return __sanitizer_get_current_allocated_bytes();
  return mallinfo2().uordblks;
}

// One OnHttpDone report, plus the name of the rtc::Thread it arrived on. The name is empty when
// the callback ran on a thread that is not an rtc::Thread.
struct Done {
  int status;
  int id;
  std::string body;
  std::string thread;
};

// Collects reports arriving on the tools' thread, and lets the test thread block until a given
// request id has been reported.
class RecordingObserver : public ToolsObserver {
 public:
  // The thread name is taken before the lock and stored with the report, so a test can check which
  // thread delivered it; notify_all wakes every waiting WaitFor.
  void OnHttpDone(int status, int requestId, const std::string& body) override {
    rtc::Thread* current = rtc::Thread::Current();
    std::lock_guard<std::mutex> lock(mutex_);
    done_.push_back({status, requestId, body, current ? current->name() : ""});
    changed_.notify_all();
  }
  // The report of request `id`, waiting for it.
  Done WaitFor(int id) {
    std::unique_lock<std::mutex> lock(mutex_);
    // When nothing comes within 30 seconds, the zeroed Done (status 0, id 0) is returned, so the
    // test fails on its EXPECTs instead of hanging.
    Done found{0, 0, "", ""};
    // The predicate scans the whole list on every wake-up, so a report recorded before WaitFor was
    // called is still found at once.
    changed_.wait_for(lock, 30s, [&] {
      for (const Done& d : done_)
        if (d.id == id) {
          found = d;
          return true;
        }
      return false;
    });
    return found;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Done> done_;
};

// Lowercase hex of the SHA-256 digest: 32 bytes become 64 characters, and hex holds two digits
// plus the terminator.
std::string Sha256Hex(const std::string& data) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(data.data(), data.size(), digest, &length, EVP_sha256(), nullptr);
  char hex[3];
  std::string out;
  for (unsigned k = 0; k < length; ++k) {
    std::snprintf(hex, sizeof hex, "%02x", digest[k]);
    out += hex;
  }
  return out;
}

// One raw request to `ip`:`port` (the server closes after it); the whole
// answer, or empty when the connection failed.
std::string RawRequest(const std::string& ip, uint16_t port, const std::string& request) {
  // A plain socket instead of an HTTP client, so targets with backslashes, encoded dots or %00
  // reach the server exactly as written. If socket() fails, connect fails too and the answer stays
  // empty.
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  ::inet_pton(AF_INET, ip.c_str(), &address.sin_addr);
  std::string answer;
  // Reads until the peer closes. A refused connection or a failed send leaves the answer empty,
  // which the tests use to show that nothing listens on that address.
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
      ScriptedTcpServer::SendAll(fd, request)) {
    char buffer[4096];
    ssize_t n;
    while ((n = ::recv(fd, buffer, sizeof buffer, 0)) > 0) answer.append(buffer, static_cast<size_t>(n));
  }
  ::close(fd);
  return answer;
}

int StatusOf(const std::string& answer) {
  // The status digits start at offset 9 of "HTTP/1.1 404 ...", and the size check makes sure they
  // are there. For example, "HTTP/1.1 200 OK" gives atoi("200 OK") = 200; anything that does not
  // start with HTTP/ gives 0.
  return answer.size() > 12 && answer.compare(0, 5, "HTTP/") == 0 ? std::atoi(answer.c_str() + 9) : 0;
}

std::string BodyOf(const std::string& answer) {
  // Everything after the first blank line. A HEAD answer, or one with no header end, yields "".
  size_t end = answer.find("\r\n\r\n");
  return end == std::string::npos ? std::string() : answer.substr(end + 4);
}

// Info-level log lines are captured from SetUp onward, so Logged sees every line a test caused.
// dir_ gives each test its own scratch directory.
class ToolsImplTest : public testing::LogTest {
 protected:
  void SetUp() override {
    LogTest::SetUp();
    lines_ = Capture(LS_INFO);
  }
  // Every ToolsImpl made here reports to the one fixture observer, so WaitFor finds reports from
  // all of them.
  std::unique_ptr<ToolsImpl> MakeTools(const ToolsSettings& settings = ToolsSettings()) {
    auto tools = std::make_unique<ToolsImpl>(settings);
    tools->SetObserver(&observer_);
    return tools;
  }
  bool Logged(const std::string& text) {
    for (const std::string& line : lines_->Lines())
      if (line.find(text) != std::string::npos) return true;
    return false;
  }
  RecordingObserver observer_;
  std::shared_ptr<testing::CapturedLines> lines_;
  testing::TempDir dir_;
};

TEST_F(ToolsImplTest, GetReportsStatusAndBodyOnTheWorker) {
  auto server = std::make_unique<httplib::Server>();
  std::mutex lock;
  std::vector<std::string> agents;
  server->Get("/a", [&](const httplib::Request& q, httplib::Response& r) {
    std::lock_guard<std::mutex> hold(lock);
    agents.push_back(q.get_header_value("User-Agent"));
    r.set_content("hello", "text/plain");
  });
  server->Get("/gone", [](const httplib::Request&, httplib::Response& r) {
    r.status = 404;
    r.set_content("<html>not found</html>", "text/html");
  });
  LoopbackHttpServer loop(std::move(server));
  auto tools = MakeTools();

  // Ids grow with each call, which the EXPECT_GT checks, so two requests in flight are told apart
  // by id.
  const int first = tools->HttpGet("127.0.0.1", loop.port(), "/a");
  const int second = tools->HttpGet("127.0.0.1", loop.port(), "/gone");
  EXPECT_GT(second, first);
  Done ok = observer_.WaitFor(first);
  EXPECT_EQ(ok.status, 200);
  EXPECT_EQ(ok.body, "hello");
  // Reports are delivered on the tools' worker thread, not on the calling test thread.
  EXPECT_EQ(ok.thread, "ToolsWorker");
  Done missing = observer_.WaitFor(second);
  EXPECT_EQ(missing.status, 404);
  // A non-2xx answer is reported with its status, but its HTML body is dropped.
  EXPECT_EQ(missing.body, "");
  std::lock_guard<std::mutex> hold(lock);
  // Only the /a handler records agents, so exactly one entry proves the User-Agent header sent
  // with requests.
  EXPECT_EQ(agents, std::vector<std::string>{"selmarion"});
  EXPECT_TRUE(Logged("TOOLS|httpGet:/a"));
  EXPECT_TRUE(Logged("TOOLS|http request status:404"));
}

TEST_F(ToolsImplTest, UploadStreamsTheFileAndKeepsMemoryFlat) {
  // 10 MiB of random bytes from a fixed seed, so each run uploads the same data. The bytes are
  // hashed, written to disk, then released, so they do not count in the heap readings.
  std::string contents(10 << 20, '\0');
  std::mt19937 random(7);
  for (char& c : contents) c = static_cast<char>(random());
  const std::string file = dir_.File("log.zip");
  std::ofstream(file, std::ios::binary) << contents;
  const std::string expected = Sha256Hex(contents);
  contents = std::string();
  contents.shrink_to_fit();

  auto server = std::make_unique<httplib::Server>();
  std::mutex lock;  // the handler's thread writes what the test reads
  std::string digest;
  std::string type;
  size_t received = 0;
  // Written by the test thread before the upload and read after it; peak, in contrast, is only
  // updated inside the handler, under lock.
  std::atomic<size_t> baseline{0};
  size_t peak = 0;
  // The content-reader form hands the body over in pieces. The heap is sampled after each piece,
  // so peak is the most held at any point during the transfer.
  server->Post("/index.php", [&](const httplib::Request& q, httplib::Response& r, const httplib::ContentReader& read) {
    std::lock_guard<std::mutex> hold(lock);
    type = q.get_header_value("Content-Type");
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr);
    read([&](const char* data, size_t size) {
      EVP_DigestUpdate(context.get(), data, size);
      received += size;
      peak = std::max(peak, HeapInUse());
      return true;
    });
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_DigestFinal_ex(context.get(), out, &length);
    char hex[3];
    for (unsigned k = 0; k < length; ++k) {
      std::snprintf(hex, sizeof hex, "%02x", out[k]);
      digest += hex;
    }
    r.set_content("{\"ret\":0}", "application/json");
  });
  LoopbackHttpServer loop(std::move(server));
  auto tools = MakeTools();
  // Taken after the tools exist and the file data has been freed, so peak minus baseline counts
  // only what the upload itself holds.
  baseline = HeapInUse();
  const int id = tools->HttpPostFile("127.0.0.1", loop.port(), "/index.php?mod=client&act=feedback", file);
  Done done = observer_.WaitFor(id);
  EXPECT_EQ(done.status, 200);
  EXPECT_EQ(done.body, "{\"ret\":0}");
  std::lock_guard<std::mutex> hold(lock);
  // 10u << 20 = 10,485,760 bytes: the whole file arrived, byte for byte, as the digest check
  // confirms.
  EXPECT_EQ(received, 10u << 20);
  EXPECT_EQ(digest, expected);
  EXPECT_EQ(type, "application/octet-stream");
  // Streamed in pieces: far less than the file's 10 MB is ever held.
  EXPECT_LT(peak - std::min(peak, baseline.load()), 3u << 20);
}

// An upload whose file cannot be read falls back to a GET of the same path, and the GET's answer
// is what gets reported.
TEST_F(ToolsImplTest, FileThatCannotBeOpenedBecomesAGet) {
  auto server = std::make_unique<httplib::Server>();
  std::atomic<int> gets{0};
  server->Get("/up", [&](const httplib::Request&, httplib::Response& r) {
    ++gets;
    r.set_content("got", "text/plain");
  });
  LoopbackHttpServer loop(std::move(server));
  auto tools = MakeTools();
  // Three kinds of unreadable path: a file that does not exist, an empty path, and a directory.
  for (const std::string& path : {dir_.File("missing.zip"), std::string(), dir_.path()}) {
    SCOPED_TRACE(path);
    const int id = tools->HttpPostFile("127.0.0.1", loop.port(), "/up", path);
    Done done = observer_.WaitFor(id);
    EXPECT_EQ(done.status, 200);
    EXPECT_EQ(done.body, "got");
  }
  // One GET per path, so none of the three was sent as a POST; only the missing file's name is
  // checked in the log.
  EXPECT_EQ(gets, 3);
  EXPECT_TRUE(Logged("TOOLS|failed to open file:" + dir_.File("missing.zip")));
}

TEST_F(ToolsImplTest, TimeOutsAreTotalsAndFailuresReportMinusOne) {
  // Headers promise 1,000,000 bytes, then one byte arrives every 10 ms, which would take about
  // 10,000 s to finish. Each byte comes well inside any per-read limit, so only a limit on the
  // request's total time can end it. The stopping flag lets the server thread exit when trickle is
  // destroyed.
  ScriptedTcpServer trickle([](int fd, const std::atomic<bool>& stopping) {
    ScriptedTcpServer::ReadHead(fd);
    if (!ScriptedTcpServer::SendAll(fd, "HTTP/1.1 200 OK\r\nContent-Length: 1000000\r\n\r\n")) return;
    while (!stopping && ScriptedTcpServer::SendAll(fd, "x")) std::this_thread::sleep_for(10ms);
  });
  ToolsSettings settings;
  // 300 ms for the whole GET; when it passes, the request is reported as status -1 with an empty
  // body.
  settings.getTimeout = 300ms;
  auto tools = MakeTools(settings);
  Done done = observer_.WaitFor(tools->HttpGet("127.0.0.1", trickle.port(), "/slow"));
  EXPECT_EQ(done.status, -1);
  EXPECT_EQ(done.body, "");
  EXPECT_TRUE(Logged("timed out"));
}

TEST_F(ToolsImplTest, BodiesAreCapped) {
  auto server = std::make_unique<httplib::Server>();
  server->Get("/chunked", [](const httplib::Request&, httplib::Response& r) {
    // Sends 1000 bytes per call until offset reaches 100,000. That is 100 chunks with no
    // Content-Length, so the client cannot know the size in advance.
    r.set_chunked_content_provider("text/plain", [](size_t offset, httplib::DataSink& sink) {
      if (offset >= 100000) {
        sink.done();
        return true;
      }
      sink.write(std::string(1000, 'c').data(), 1000);
      return true;
    });
  });
  server->Get("/sized", [](const httplib::Request&, httplib::Response& r) {
    r.set_content(std::string(5000, 's'), "text/plain");
  });
  LoopbackHttpServer loop(std::move(server));
  ToolsSettings settings;
  // A 4000-byte limit. The sized body (5000 bytes) is over it; the chunked one is judged against a
  // different limit.
  settings.maxBodyBytes = 4000;
  auto tools = MakeTools(settings);
  Done chunked = observer_.WaitFor(tools->HttpGet("127.0.0.1", loop.port(), "/chunked"));
  EXPECT_EQ(chunked.status, 200);
  // The unknown-size body is cut to kUnknownSizeBodyCap, not to maxBodyBytes, and still reported
  // as 200.
  EXPECT_EQ(chunked.body, std::string(kUnknownSizeBodyCap, 'c'));
  Done sized = observer_.WaitFor(tools->HttpGet("127.0.0.1", loop.port(), "/sized"));
  // A declared length over maxBodyBytes fails the whole request (-1) instead of being cut.
  EXPECT_EQ(sized.status, -1);
  EXPECT_EQ(sized.body, "");
}

// A served root holding a.txt, plus a file outside the root and a symlink inside it that points
// there, so that escapes through the link can be tested.
class FileServerTest : public ToolsImplTest {
 protected:
  void SetUp() override {
    ToolsImplTest::SetUp();
    root_ = dir_.File("www");
    std::filesystem::create_directories(root_);
    std::ofstream(root_ + "/a.txt") << "file a";
    std::ofstream(dir_.File("secret")) << "secret";
    std::filesystem::create_symlink(dir_.File("secret"), root_ + "/link");
  }
  std::string root_;
};

TEST_F(FileServerTest, ServesOnlyFilesBelowTheRoot) {
  auto tools = MakeTools();
  // Port 0 lets the system choose a port, and httpServerPort reports the one bound. The trailing
  // backslash does not stop files from being served, and the logged root at the end is root_
  // without it.
  ASSERT_EQ(tools->StartHttpServer(root_ + "\\", 0), 0);
  const uint16_t port = tools->httpServerPort();
  ASSERT_GT(port, 0);
  auto get = [&](const std::string& target, const char* method = "GET") {
    return RawRequest("127.0.0.1", port, std::string(method) + " " + target + " HTTP/1.1\r\nHost: a\r\n\r\n");
  };
  const std::string ok = get("/a.txt");
  EXPECT_EQ(StatusOf(ok), 200);
  EXPECT_EQ(BodyOf(ok), "file a");
  // Every file is served as application/octet-stream, whatever its extension.
  EXPECT_NE(ok.find("Content-Type: application/octet-stream\r\n"), std::string::npos);
  const std::string head = get("/a.txt", "HEAD");
  EXPECT_EQ(StatusOf(head), 200);
  // HEAD gives the length of "file a" (6) but sends no body.
  EXPECT_NE(head.find("Content-Length: 6\r\n"), std::string::npos);
  EXPECT_EQ(BodyOf(head), "");
  // Only GET and HEAD are served; POST gets a 404.
  EXPECT_EQ(StatusOf(get("/a.txt", "POST")), 404);
  // Each target tries to leave the root or reach something other than a regular file below it:
  // raw, encoded and backslash forms of .., the root directory, the symlink out, a %00 cut, and a
  // missing name. Each must give a 404 with an empty body.
  for (const char* target : {"/../secret", "/..%2fsecret", "/%2e%2e/secret", "\\..\\secret", "/", "/link",
                             "/a.txt%00.png", "/missing"}) {
    SCOPED_TRACE(target);
    const std::string answer = get(target);
    EXPECT_EQ(StatusOf(answer), 404);
    EXPECT_EQ(BodyOf(answer), "");
  }
  EXPECT_TRUE(Logged("TOOLS|StartHttpServer root:" + root_ + ", port:0"));
  EXPECT_TRUE(Logged("TOOLS|request file:/a.txt-->" + root_ + "/a.txt"));
  EXPECT_TRUE(Logged("TOOLS|failed to open file"));

  // After a stop, connections are refused (empty answer) and the reported port returns to 0.
  EXPECT_EQ(tools->StopHttpServer(), 0);
  EXPECT_EQ(get("/a.txt"), "");
  EXPECT_EQ(tools->httpServerPort(), 0);
}

TEST_F(FileServerTest, LocalOnlyByDefaultAndBusyPortFails) {
  auto local = MakeTools();
  ASSERT_EQ(local->StartHttpServer(root_, 0), 0);
  const uint16_t port = local->httpServerPort();
  const std::string request = "GET /a.txt HTTP/1.1\r\nHost: a\r\n\r\n";
  EXPECT_EQ(StatusOf(RawRequest("127.0.0.1", port, request)), 200);
  EXPECT_EQ(RawRequest("127.0.0.2", port, request), "");  // not bound to every address

  auto other = MakeTools();
  // Binding a port already taken fails with -1, logs EADDRINUSE and leaves the port at 0.
  EXPECT_EQ(other->StartHttpServer(root_, port), -1);
  EXPECT_TRUE(Logged("TOOLS|Socket Bind failed:" + std::to_string(EADDRINUSE)));
  EXPECT_EQ(other->httpServerPort(), 0);

  ToolsSettings everywhere;
  everywhere.listenAddress = "0.0.0.0";
  auto wide = MakeTools(everywhere);
  ASSERT_EQ(wide->StartHttpServer(root_, 0), 0);
  EXPECT_EQ(StatusOf(RawRequest("127.0.0.2", wide->httpServerPort(), request)), 200);
  // A second start replaces the first server.
  const uint16_t before = wide->httpServerPort();
  // After the restart, the old port is refused.
  ASSERT_EQ(wide->StartHttpServer(root_, 0), 0);
  EXPECT_EQ(RawRequest("127.0.0.1", before, request), "");
}

// The tracker upload endpoint answers 201 with an upload token. The issue endpoint answers 201, or
// 422 once refuseIssue is set, so both the success path and the refused path of CreateIssue run.
TEST_F(ToolsImplTest, PostLogAndCreateIssueTalkToTheTracker) {
  auto server = std::make_unique<httplib::Server>();
  std::mutex lock;
  std::vector<std::string> keys;
  std::string uploaded;
  std::string issue;
  std::atomic<bool> refuseIssue{false};
  server->Post("/redmine/uploads.json", [&](const httplib::Request& q, httplib::Response& r) {
    std::lock_guard<std::mutex> hold(lock);
    keys.push_back(q.get_header_value("X-Redmine-API-Key"));
    uploaded = q.body;
    r.status = 201;
    r.set_content("{\"upload\":{\"id\":7,\"token\":\"7.ed32257a2ab0f7526c0d72c32994c58b\"}}", "application/json");
  });
  server->Post("/redmine/issues.json", [&](const httplib::Request& q, httplib::Response& r) {
    std::lock_guard<std::mutex> hold(lock);
    issue = q.body;
    r.status = refuseIssue ? 422 : 201;
  });
  LoopbackHttpServer loop(std::move(server));
  const std::string file = dir_.File("log.txt");
  std::ofstream(file) << "the log";

  EXPECT_EQ(MakeTools()->CreateIssue("s", "d", file), -1);  // no tracker configured

  ToolsSettings settings;
  settings.issueTrackerHost = "127.0.0.1";
  settings.issueTrackerPort = static_cast<uint16_t>(loop.port());
  settings.issueTrackerKey = "0123456789abcdef0123456789abcdef01234567";
  auto tools = MakeTools(settings);
  // HttpPostLog sends the file's contents as the request body, as the check that uploaded equals
  // "the log" shows.
  Done posted = observer_.WaitFor(tools->HttpPostLog("127.0.0.1", loop.port(), "/redmine/uploads.json", file));
  EXPECT_EQ(posted.status, 201);
  // CreateIssue runs to completion before returning: it uploads the file, then posts issue JSON
  // carrying the token from the upload answer. Quotes and newlines in the subject and description
  // arrive JSON-escaped.
  EXPECT_EQ(tools->CreateIssue("Crash \"on\" start", "line 1\nline 2", file), 0);
  {
    std::lock_guard<std::mutex> hold(lock);
    EXPECT_EQ(uploaded, "the log");
    // Two uploads happened (HttpPostLog and CreateIssue), and each carried the configured key in
    // its header.
    EXPECT_EQ(keys, std::vector<std::string>(2, settings.issueTrackerKey));
    EXPECT_EQ(issue,
              "{\"issue\":{\"fixed_version_id\":6,\"category_id\":7,\"project_id\":2,"
              "\"subject\":\"Crash \\\"on\\\" start\",\"description\":\"line 1\\nline 2\","
              "\"uploads\":[{\"token\":\"7.ed32257a2ab0f7526c0d72c32994c58b\",\"filename\":\"logcat.txt\","
              "\"content_type\":\"plain/text\"}]}}");
  }
  refuseIssue = true;
  // A refused issue post makes CreateIssue return -1, even though the upload before it succeeded.
  EXPECT_EQ(tools->CreateIssue("s", "d", file), -1);
  // A file that cannot be read fails CreateIssue as well.
  EXPECT_EQ(tools->CreateIssue("s", "d", dir_.File("missing")), -1);
}

TEST_F(ToolsImplTest, DecryptTextTakesKeysOf128192Or256Characters) {
  auto tools = MakeTools();
  const std::string plain = "sixteen byte blk" "and a second one";
  for (size_t keyLength : {128u, 192u, 256u}) {
    SCOPED_TRACE(keyLength);
    std::string key(keyLength, 'k');
    // The key cycles through a..z, so every byte position is different within the first 26.
    for (size_t k = 0; k < keyLength; ++k) key[k] = static_cast<char>('a' + k % 26);
    // The cipher size follows the key string's length, and EVP reads only the first 16, 24 or 32
    // bytes of the key. The sealed text therefore depends on the leading part of the long string.
    const EVP_CIPHER* cipher = keyLength == 128 ? EVP_aes_128_ecb() : keyLength == 192 ? EVP_aes_192_ecb()
                                                                                        : EVP_aes_256_ecb();
    std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> context(EVP_CIPHER_CTX_new(),
                                                                          &EVP_CIPHER_CTX_free);
    std::string sealed(plain.size(), '\0');
    int written = 0;
    EVP_EncryptInit_ex(context.get(), cipher, nullptr, reinterpret_cast<const unsigned char*>(key.data()), nullptr);
    // No padding: the plain text is exactly two 16-byte blocks, so sealed has the same 32-byte
    // size.
    EVP_CIPHER_CTX_set_padding(context.get(), 0);
    EVP_EncryptUpdate(context.get(), reinterpret_cast<unsigned char*>(sealed.data()), &written,
                      reinterpret_cast<const unsigned char*>(plain.data()), static_cast<int>(plain.size()));
    EXPECT_EQ(tools->DecryptText(sealed, key), plain);
  }
  // A 16-character key is not one of the accepted lengths, so the result is "" and the failure is
  // logged.
  EXPECT_EQ(tools->DecryptText(std::string(16, 'x'), std::string(16, 'k')), "");
  EXPECT_TRUE(Logged("TOOLS|set decrypt key failed"));
  // 17 bytes is not a whole number of 16-byte blocks, and gives "" even with an accepted key
  // length.
  EXPECT_EQ(tools->DecryptText(std::string(17, 'x'), std::string(128, 'k')), "");
}

}  // namespace
}  // namespace tavrin
