// DownloadHttpFile over the base layer's HTTP client transaction (http and
// https): each attempt is bounded as a whole (time and head bytes), the body
// is streamed into a ".part" file, checked, and only then renamed into place.
#include "client/messages/download_http_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <set>
#include <thread>

#include "base/http_client_transaction.h"
#include "client/common/client_log.h"

namespace tavrin {
namespace {

constexpr char kUserAgent[] = "Farsel";
constexpr uint64_t kMinPictureBytes = 3072;

enum class Attempt { kValid, kInvalid, kFinalFailure };

// The ".part" file: created fresh, never through a symbolic link planted at
// its name (a stale one is unlinked, which removes the link, not its target).
class PartFile {
 public:
  explicit PartFile(const std::string& path) : path_(path) {
    ::unlink(path.c_str());
    fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  }
  ~PartFile() { CloseFd(); }
  bool ok() const { return fd_ >= 0; }
  bool Write(const char* data, size_t length) {
    while (length > 0) {
      ssize_t n = ::write(fd_, data, length);
      if (n < 0) {
        if (errno == EINTR) continue;
        lastError_ = errno;
        return false;
      }
      data += n;
      length -= static_cast<size_t>(n);
    }
    return true;
  }
  int lastError() const { return lastError_; }
  bool Finish() { return ::fsync(fd_) == 0 && CloseFd(); }
  void Remove() {
    CloseFd();
    ::unlink(path_.c_str());
  }

 private:
  bool CloseFd() {
    if (fd_ < 0) return true;
    int rc = ::close(fd_);
    fd_ = -1;
    return rc == 0;
  }
  std::string path_;
  int fd_ = -1;
  int lastError_ = 0;
};

// Streams the answer into the part file, keeping what the checks need.
class PartFileSink : public rtc::HttpResponseSink {
 public:
  PartFileSink(PartFile* part, uint64_t maxBytes) : part_(part), maxBytes_(maxBytes) {}

  // An answer that cannot be a picture is not read further: its status, or
  // its first two bytes, tell at once.
  bool OnHead(int status, std::optional<uint64_t> length) override {
    status_ = status;
    declared_ = length;
    tooLarge_ = length && *length > maxBytes_;
    notPicture_ = status != 200;
    return !tooLarge_ && !notPicture_;
  }
  bool OnBody(const char* data, size_t size) override {
    for (size_t k = 0; k < size && received_ + k < 2; ++k)
      head_[received_ + k] = static_cast<unsigned char>(data[k]);
    if (received_ < 2 && received_ + size >= 2 && (head_[0] != 0xFF || head_[1] != 0xD8)) {
      notPicture_ = true;
      return false;
    }
    received_ += size;
    if (received_ > maxBytes_) {
      tooLarge_ = true;
      return false;
    }
    if (!part_->Write(data, size)) {
      writeFailed_ = true;
      return false;
    }
    return true;
  }

  bool tooLarge() const { return tooLarge_; }
  bool writeFailed() const { return writeFailed_; }
  bool notPicture() const { return notPicture_; }
  // The body ended before the length its head declared.
  bool cutShort() const { return declared_ && *declared_ != received_; }
  bool IsPicture() const {
    return status_ == 200 && !cutShort() && received_ > kMinPictureBytes && head_[0] == 0xFF && head_[1] == 0xD8;
  }

 private:
  PartFile* part_;
  uint64_t maxBytes_;
  int status_ = 0;
  std::optional<uint64_t> declared_;
  uint64_t received_ = 0;
  unsigned char head_[2] = {0, 0};
  bool tooLarge_ = false;
  bool writeFailed_ = false;
  bool notPicture_ = false;
};

Attempt FetchOnce(const std::string& url, const std::string& partPath, const DownloadOptions& options) {
  rtc::HttpTransactionOptions transaction;
  transaction.headers = {{"User-Agent", kUserAgent}, {"Cache-Control", "no-cache"}};
  transaction.connectTimeout = options.connectTimeout;
  transaction.ioTimeout = options.readTimeout;
  transaction.totalTimeout = options.attemptTimeout;
  transaction.headBudget = options.maxHeadBytes;
  transaction.maxRedirects = options.maxRedirects;
  transaction.caFile = options.caFile;

  PartFile part(partPath);
  if (!part.ok()) {
    LogError("Create File failed!");
    return Attempt::kFinalFailure;
  }
  PartFileSink sink(&part, options.maxBytes);
  const rtc::HttpTransactionResult result = rtc::HttpClientTransaction(transaction).Get(url, &sink);
  if (sink.writeFailed()) {
    LogError(std::string("Write to file failed:") + std::to_string(part.lastError()));
    part.Remove();
    return Attempt::kFinalFailure;
  }
  if (sink.tooLarge()) {
    // The same server will send the same too-large body again.
    LogError("Download File error, too large");
    part.Remove();
    return Attempt::kFinalFailure;
  }
  if (!result.answered) {
    // No answer at all (or a refused redirect): like a URL that cannot be
    // opened, not worth retrying.
    LogError(std::string("Internet open url failed! ") + rtc::HttpErrorName(result.error));
    part.Remove();
    return Attempt::kFinalFailure;
  }
  if (sink.notPicture()) {
    part.Remove();
    return Attempt::kInvalid;
  }
  if (result.error != rtc::HttpError::kNone || sink.cutShort()) {
    // Cut or failed in transfer: another attempt would meet the same link
    // or the same endless body.
    LogError(std::string("Download File error, transfer failed: ") + rtc::HttpErrorName(result.error));
    part.Remove();
    return Attempt::kFinalFailure;
  }
  if (!sink.IsPicture()) {
    part.Remove();
    return Attempt::kInvalid;
  }
  if (!part.Finish()) {
    LogError("Write to file failed:" + std::to_string(errno));
    part.Remove();
    return Attempt::kFinalFailure;
  }
  return Attempt::kValid;
}

// Downloads of one path run one at a time in this process: two at once
// would share the ".part" name, and one could rename the other's unfinished
// file into place. The second waits, then finds the first one's file.
class PathInFlight {
 public:
  // False when cancelled while waiting.
  bool Enter(const std::string& path, const std::atomic<bool>* cancel) {
    std::unique_lock<std::mutex> lock(lock_);
    while (paths_.count(path)) {
      if (cancel && cancel->load()) return false;
      released_.wait_for(lock, std::chrono::milliseconds(100));
    }
    paths_.insert(path);
    return true;
  }
  void Leave(const std::string& path) {
    {
      std::lock_guard<std::mutex> lock(lock_);
      paths_.erase(path);
    }
    released_.notify_all();
  }

 private:
  std::mutex lock_;
  std::condition_variable released_;
  std::set<std::string> paths_;
};

PathInFlight& InFlight() {
  static PathInFlight inFlight;
  return inFlight;
}

int DownloadOnce(const std::string& url, const std::string& path, const DownloadOptions& options) {
  if (std::FILE* existing = std::fopen(path.c_str(), "rb")) {
    std::fclose(existing);
    return 0;
  }
  rtc::HttpUrl parsed;
  if (!rtc::ParseHttpUrl(url, &parsed)) {
    LogError("Internet open url failed!");
    return -1;
  }
  const std::string partPath = path + ".part";
  for (int n = 0;; ++n) {
    switch (FetchOnce(url, partPath, options)) {
      case Attempt::kValid:
        if (std::rename(partPath.c_str(), path.c_str()) != 0) {
          LogError("Create File failed!");
          ::unlink(partPath.c_str());
          return -1;
        }
        return 0;
      case Attempt::kFinalFailure:
        return -1;
      case Attempt::kInvalid:
        break;
    }
    LogError("Download File error, Retrying:" + std::to_string(n));
    if (n >= options.maxRetries) return 1;
    std::this_thread::sleep_for(options.retryDelay);
    if (options.cancel && options.cancel->load()) return 1;
  }
}

}  // namespace

int DownloadHttpFile(const std::string& url, const std::string& path, const DownloadOptions& options) {
  if (url.empty() || path.empty()) return -1;
  if (!InFlight().Enter(path, options.cancel)) return 1;
  const int result = DownloadOnce(url, path, options);
  InFlight().Leave(path);
  return result;
}

}  // namespace tavrin
