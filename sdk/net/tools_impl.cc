// ToolsImpl: transactions on their own threads reporting on "ToolsWorker",
// the local file server, the issue tracker upload and AES-ECB decryption.
#include "sdk/net/tools_impl.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <thread>

#include "base/http_client_transaction.h"
#include "base/http_server.h"
#include "base/log_text.h"
#include "base/logging.h"
#include "base/thread.h"
#include "sdk/net/http_file_path.h"
#include "sdk/net/issue_report.h"

namespace tavrin {
namespace {

constexpr char kUserAgent[] = "selmarion";
constexpr char kOctetStream[] = "application/octet-stream";
// The header only carries settings_.issueTrackerKey, and it is sent only when that key is
// non-empty.
constexpr char kTrackerKeyHeader[] = "X-Redmine-API-Key";

// Request ids, process-wide: each request takes the next.
std::atomic<int> gRequestCounter{0};

std::string HttpUrlOf(const std::string& host, int port, const std::string& path) {
  const std::string h = host.find(':') != std::string::npos ? "[" + host + "]" : host;
  return "http://" + h + ":" + std::to_string(port) + path;
}

// An open file read by offset; closed with the last reference.
class SharedFd {
 public:
  // It owns the descriptor, and shared_ptr copies keep it open for as long as any reader lambda
  // holds one.
  explicit SharedFd(int fd) : fd_(fd) {}
  ~SharedFd() { ::close(fd_); }
  // pread leaves the file offset alone, so several readers can share one descriptor. It retries on
  // EINTR and otherwise returns pread's own result: -1 on error, 0 at end of file.
  ssize_t Read(uint64_t offset, char* buffer, size_t size) const {
    for (;;) {
      ssize_t n = ::pread(fd_, buffer, size, static_cast<off_t>(offset));
      if (n < 0 && errno == EINTR) continue;
      return n;
    }
  }

 private:
  int fd_;
};

// Keeps the answer's body: all of a kept answer's body of declared size up
// to the cap, the first kUnknownSizeBodyCap bytes of one of unknown size,
// nothing of other answers. Kept: 200, or any 2xx when asked.
class BodySink : public rtc::HttpResponseSink {
 public:
  BodySink(uint64_t maxBody, bool keepAnySuccess) : maxBody_(maxBody), keepAnySuccess_(keepAnySuccess) {}
  // Returning false asks the transaction to stop before the body. An unwanted status stops by
  // choice. A declared length above maxBody_ stops with overCap_ set, which Run treats as a
  // failure.
  bool OnHead(int status, std::optional<uint64_t> length) override {
    status_ = status;
    known_ = length.has_value();
    if (!Kept()) return false;  // its body is not wanted
    if (length && *length > maxBody_) {
      overCap_ = true;
      return false;
    }
    return true;
  }
  // With a declared size, a chunk that would pass the cap is refused whole: with a cap of 100 and
  // 90 bytes kept, a 20-byte chunk sets overCap_. With an unknown size, the body is truncated at
  // kUnknownSizeBodyCap and capped_ marks the stop as chosen.
  bool OnBody(const char* data, size_t size) override {
    if (known_) {
      if (body_.size() + size > maxBody_) {
        overCap_ = true;
        return false;
      }
      body_.append(data, size);
      return true;
    }
    // body_ never grows past kUnknownSizeBodyCap, because each append is limited to the room left.
    const size_t room = kUnknownSizeBodyCap - body_.size();
    body_.append(data, std::min(room, size));
    if (body_.size() < kUnknownSizeBodyCap) return true;
    capped_ = true;
    return false;
  }
  int status() const { return status_; }
  bool overCap() const { return overCap_; }
  // Whether stopping early was this sink's own choice and the answer stands.
  bool StoppedByChoice() const { return !overCap_ && (!Kept() || capped_); }
  bool Kept() const { return status_ == 200 || (keepAnySuccess_ && status_ >= 200 && status_ < 300); }
  std::string TakeBody() { return std::move(body_); }

 private:
  uint64_t maxBody_;
  bool keepAnySuccess_;
  int status_ = 0;
  bool known_ = false;
  bool overCap_ = false;
  bool capped_ = false;
  std::string body_;
};

}  // namespace

// It holds either a file, whose size is read once at opening and becomes the declared body length,
// or text from memory.
struct ToolsImpl::Upload {
  std::shared_ptr<SharedFd> file;
  uint64_t size = 0;
  std::string text;  // a body from memory when no file is given
  std::string contentType;
};

// The outcome is written by the thread and read on "ToolsWorker" only after the join in
// FinishTransaction.
struct ToolsImpl::Transaction {
  std::thread thread;
  std::atomic<bool> cancel{false};
  Outcome outcome;  // written by the thread before it posts its end
};

ToolsImpl::ToolsImpl(const ToolsSettings& settings)
    : settings_(settings), worker_(std::make_unique<rtc::Thread>("ToolsWorker")) {
  // The worker runs from construction, so every operation can Invoke on it at once.
  worker_->Start();
}

ToolsImpl::~ToolsImpl() {
  std::vector<std::unique_ptr<Transaction>> running;
  // On the worker, the server is dropped and every transaction is flagged to cancel and taken out
  // of the map. The FinishTransaction each thread posts afterwards finds no entry, so no result is
  // reported.
  worker_->Invoke([&] {
    server_.reset();
    for (auto& [id, transaction] : transactions_) {
      transaction->cancel = true;
      running.push_back(std::move(transaction));
    }
    transactions_.clear();
  });
  // The joins happen on the destroying thread, outside the worker. worker_ is stopped only after
  // them, because each thread's last step posts to it.
  for (auto& transaction : running)
    if (transaction->thread.joinable()) transaction->thread.join();
  worker_->Stop();
}

std::unique_ptr<Tools> CreateTools(const ToolsSettings& settings) { return std::make_unique<ToolsImpl>(settings); }

std::shared_ptr<ToolsImpl::Upload> ToolsImpl::OpenUpload(const std::string& filePath) {
  if (filePath.empty()) return nullptr;
  // O_NONBLOCK keeps opening a FIFO or device from blocking before S_ISREG refuses it.
  int fd = ::open(filePath.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return nullptr;
  // The descriptor is wrapped before fstat, so the early return below still closes it.
  auto shared = std::make_shared<SharedFd>(fd);
  struct stat info {};
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) return nullptr;
  auto upload = std::make_shared<Upload>();
  upload->file = std::move(shared);
  upload->size = static_cast<uint64_t>(info.st_size);
  upload->contentType = kOctetStream;
  return upload;
}

// The caller's headers follow the User-Agent header. A POST uses postTimeout for both the I/O and
// the total limits, and a GET uses getTimeout. A null `cancel` cannot be called off.
ToolsImpl::Outcome ToolsImpl::Run(const std::string& url, const std::shared_ptr<Upload>& upload,
                                  const Headers& headers, const std::atomic<bool>* cancel,
                                  bool keepAnySuccess) const {
  rtc::HttpTransactionOptions options;
  options.headers = {{"User-Agent", kUserAgent}};
  options.headers.insert(options.headers.end(), headers.begin(), headers.end());
  options.connectTimeout = settings_.connectTimeout;
  options.ioTimeout = upload ? settings_.postTimeout : settings_.getTimeout;
  options.totalTimeout = upload ? settings_.postTimeout : settings_.getTimeout;
  options.headBudget = settings_.headBudget;
  options.cancel = cancel;
  rtc::HttpClientTransaction transaction(options);
  BodySink sink(settings_.maxBodyBytes, keepAnySuccess);
  rtc::HttpTransactionResult result;
  if (upload) {
    rtc::HttpRequestBody body;
    body.contentType = upload->contentType;
    if (upload->file) {
      body.length = upload->size;
      body.read = [file = upload->file](uint64_t offset, char* buffer, size_t size) {
        return file->Read(offset, buffer, size);
      };
    } else {
      body.length = upload->text.size();
      // Capturing the Upload keeps its text alive while body.read exists. With 10 bytes of text,
      // offset 8 and size 4, it copies 2 bytes.
      body.read = [upload](uint64_t offset, char* buffer, size_t size) -> ssize_t {
        const size_t n = std::min(size, upload->text.size() - static_cast<size_t>(offset));
        std::copy_n(upload->text.data() + offset, n, buffer);
        return static_cast<ssize_t>(n);
      };
    }
    result = transaction.Post(url, body, &sink);
  } else {
    result = transaction.Get(url, &sink);
  }
  Outcome outcome;
  // A stop by the sink's own choice still counts as an answer. For a 404, OnHead refuses the body
  // and the outcome is 404 with an empty body. A 200 whose body passes maxBodyBytes gives -1 and a
  // log line.
  const bool stands = result.error == rtc::HttpError::kNone ||
                      (result.error == rtc::HttpError::kStopped && sink.StoppedByChoice());
  if (result.answered && stands) {
    outcome.status = sink.status();
    if (sink.Kept()) outcome.body = sink.TakeBody();
  } else if (result.error != rtc::HttpError::kCancelled) {
    TAVRIN_LOG(LS_ERROR) << "TOOLS|" << "http request failed:" << rtc::HttpErrorName(result.error)
                         << (sink.overCap() ? " (body over its cap)" : "");
  }
  return outcome;
}

int ToolsImpl::HttpGet(const std::string& host, int port, const std::string& path) {
  TAVRIN_LOG(LS_INFO) << "TOOLS|" << "httpGet:" << RedactFields(path);
  // The id is taken here, before the request starts. Invoke waits for StartTransaction, so the
  // by-reference captures stay valid.
  const int id = ++gRequestCounter;
  worker_->Invoke([&] { StartTransaction(id, HttpUrlOf(host, port, path), nullptr, {}); });
  return id;
}

int ToolsImpl::PostFile(const char* logName, const std::string& host, int port, const std::string& path,
                        const std::string& filePath, Headers headers) {
  std::shared_ptr<Upload> upload = OpenUpload(filePath);
  if (!upload) {
    TAVRIN_LOG(LS_ERROR) << "TOOLS|" << "failed to open file:" << filePath;
    // The fallback takes its own id through HttpGet and sends no extra headers, including the
    // tracker key.
    return HttpGet(host, port, path);
  }
  TAVRIN_LOG(LS_INFO) << logName << "httpPost:" << RedactFields(path);
  const int id = ++gRequestCounter;
  worker_->Invoke([&] { StartTransaction(id, HttpUrlOf(host, port, path), upload, std::move(headers)); });
  return id;
}

int ToolsImpl::HttpPostFile(const std::string& host, int port, const std::string& path,
                            const std::string& filePath) {
  return PostFile("TOOLS|", host, port, path, filePath, {});
}

int ToolsImpl::HttpPostLog(const std::string& host, int port, const std::string& path,
                           const std::string& filePath) {
  Headers headers;
  if (!settings_.issueTrackerKey.empty()) headers.emplace_back(kTrackerKeyHeader, settings_.issueTrackerKey);
  // This matches HttpPostFile except for the key header and the log prefix.
  return PostFile("ToolsImpl::HttpPostLog: ", host, port, path, filePath, std::move(headers));
}

void ToolsImpl::StartTransaction(int id, std::string url, std::shared_ptr<Upload> upload, Headers headers) {
  // The map entry is stored before the thread starts, so FinishTransaction and the destructor
  // always find it. The raw pointer `t` stays valid until one of them has joined the thread.
  auto transaction = std::make_unique<Transaction>();
  Transaction* t = transaction.get();
  transactions_[id] = std::move(transaction);
  t->thread = std::thread([this, t, id, url = std::move(url), upload = std::move(upload),
                           headers = std::move(headers)] {
    ::pthread_setname_np(::pthread_self(), std::to_string(id).c_str());
    t->outcome = Run(url, upload, headers, &t->cancel);
    // The report is posted rather than made here, because a thread cannot join itself and the
    // observer is called on "ToolsWorker".
    worker_->PostTask([this, id] { FinishTransaction(id); });
  });
}

void ToolsImpl::FinishTransaction(int id) {
  auto found = transactions_.find(id);
  // The entry is gone only when the destructor took it, and then the result is dropped.
  if (found == transactions_.end()) return;  // called off
  std::unique_ptr<Transaction> transaction = std::move(found->second);
  transactions_.erase(found);
  // The thread has already posted, so this join waits at most for its lambda to return.
  transaction->thread.join();
  const Outcome& outcome = transaction->outcome;
  TAVRIN_LOG(LS_INFO) << "TOOLS|" << "http request status:" << outcome.status;
  // observer_ is read once, so a concurrent SetObserver cannot change it between the test and the
  // call.
  if (ToolsObserver* observer = observer_) observer->OnHttpDone(outcome.status, id, outcome.body);
}

int ToolsImpl::CreateIssue(const std::string& subject, const std::string& description,
                           const std::string& filePath) {
  // This runs on the caller's thread and cannot be called off. Each of its two requests is bounded
  // only by the POST time limits.
  if (settings_.issueTrackerHost.empty()) {
    TAVRIN_LOG(LS_ERROR) << "TOOLS|" << "CreateIssue: no issue tracker configured";
    return -1;
  }
  std::shared_ptr<Upload> upload = OpenUpload(filePath);
  if (!upload) {
    TAVRIN_LOG(LS_ERROR) << "TOOLS|" << "failed to open file:" << filePath;
    return -1;
  }
  Headers headers;
  if (!settings_.issueTrackerKey.empty()) headers.emplace_back(kTrackerKeyHeader, settings_.issueTrackerKey);
  const std::string base = HttpUrlOf(settings_.issueTrackerHost, settings_.issueTrackerPort, "/redmine/");
  // keepAnySuccess keeps the body of a 201 answer too, because the upload token is parsed from
  // that body.
  Outcome uploaded = Run(base + "uploads.json", upload, headers, nullptr, true);
  std::optional<std::string> token = ParseUploadToken(uploaded.body);
  // A 2xx other than 200 or 201, or an answer without a parsable token, files no issue.
  if ((uploaded.status != 200 && uploaded.status != 201) || !token) {
    TAVRIN_LOG(LS_ERROR) << "TOOLS|" << "CreateIssue: upload failed:" << uploaded.status;
    return -1;
  }
  auto issue = std::make_shared<Upload>();
  issue->text = IssueJson(subject, description, *token);
  issue->contentType = "application/json";
  // The issue's answer body is not needed, because only its status is checked.
  Outcome created = Run(base + "issues.json", issue, headers, nullptr);
  if (created.status != 200 && created.status != 201) {
    TAVRIN_LOG(LS_ERROR) << "TOOLS|" << "CreateIssue: issue refused:" << created.status;
    return -1;
  }
  return 0;
}

int ToolsImpl::StartHttpServer(const std::string& documentRoot, int port) {
  std::string root = documentRoot;
  // Only one trailing separator is removed, so "/srv//" becomes "/srv/".
  if (!root.empty() && (root.back() == '/' || root.back() == '\\')) root.pop_back();
  TAVRIN_LOG(LS_INFO) << "TOOLS|" << "StartHttpServer root:" << root << ", port:" << port;
  // The range is checked before the cast to uint16_t, so 70000 is refused rather than wrapped.
  if (port < 0 || port > 65535) return -1;
  return worker_->Invoke<int>([&] {
    // The old server is dropped before the new one binds, so a restart on the same port can
    // succeed. After a bind failure, no server runs at all.
    server_.reset();
    auto server = std::make_unique<rtc::HttpServer>([root](const rtc::HttpServerRequest& request) {
      TAVRIN_LOG(LS_INFO) << "TOOLS|" << "request file:" << request.path << "-->" << root + request.path;
      rtc::HttpServerReply reply;
      int fd = OpenServedFile(root, request.path);
      if (fd < 0) {
        TAVRIN_LOG(LS_ERROR) << "TOOLS|" << "failed to open file";
        // The default reply is sent as it stands, with no status set here.
        return reply;
      }
      auto file = std::make_shared<SharedFd>(fd);
      struct stat info {};
      ::fstat(fd, &info);
      reply.status = 200;
      reply.contentType = kOctetStream;
      reply.length = static_cast<uint64_t>(info.st_size);
      // The reader holds the shared descriptor, so the file stays open while the server streams
      // the reply after the handler has returned.
      reply.read = [file](uint64_t offset, char* buffer, size_t size) { return file->Read(offset, buffer, size); };
      return reply;
    });
    int error = 0;
    if (server->Start(settings_.listenAddress, static_cast<uint16_t>(port), &error) != 0) {
      TAVRIN_LOG(LS_ERROR) << "TOOLS|" << "Socket Bind failed:" << error;
      return -1;
    }
    server_ = std::move(server);
    return 0;
  });
}

int ToolsImpl::StopHttpServer() {
  TAVRIN_LOG(LS_INFO) << "TOOLS|" << "StopHttpServer";
  worker_->Invoke([this] { server_.reset(); });
  // It returns 0 even when no server was running.
  return 0;
}

uint16_t ToolsImpl::httpServerPort() {
  return worker_->Invoke<uint16_t>([this] { return server_ ? server_->port() : uint16_t{0}; });
}

std::string ToolsImpl::DecryptText(const std::string& text, const std::string& key) {
  const EVP_CIPHER* cipher = nullptr;
  // The key's character count chooses the cipher, and EVP reads only the cipher's key length from
  // its start. A 256-character key therefore uses its first 32 bytes as an AES-256 key.
  switch (key.size()) {
    case 128: cipher = EVP_aes_128_ecb(); break;
    case 192: cipher = EVP_aes_192_ecb(); break;
    case 256: cipher = EVP_aes_256_ecb(); break;
    default: break;
  }
  if (!cipher) {
    TAVRIN_LOG(LS_ERROR) << "TOOLS|" << "set decrypt key failed";
    return {};
  }
  if (text.size() % 16 != 0) {
    TAVRIN_LOG(LS_ERROR) << "TOOLS|" << "decrypt: text is not whole blocks";
    return {};
  }
  std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> context(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
  std::string out(text.size(), '\0');
  int written = 0;
  // With padding off, each whole block is decrypted with none held back, so `written` must equal
  // the text size. For an empty text the update step is skipped and an empty string returns,
  // provided the key is accepted.
  if (!context ||
      EVP_DecryptInit_ex(context.get(), cipher, nullptr, reinterpret_cast<const unsigned char*>(key.data()),
                         nullptr) != 1 ||
      EVP_CIPHER_CTX_set_padding(context.get(), 0) != 1 ||
      (!text.empty() && EVP_DecryptUpdate(context.get(), reinterpret_cast<unsigned char*>(out.data()), &written,
                                          reinterpret_cast<const unsigned char*>(text.data()),
                                          static_cast<int>(text.size())) != 1) ||
      static_cast<size_t>(written) != text.size()) {
    TAVRIN_LOG(LS_ERROR) << "TOOLS|" << "set decrypt key failed";
    return {};
  }
  return out;
}

}  // namespace tavrin
