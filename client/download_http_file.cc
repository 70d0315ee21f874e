// DownloadHttpFile over cpp-httplib's client (http and https): the body is
// streamed into a ".part" file, checked, and only then renamed into place.
#include "client/download_http_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <httplib.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string_view>
#include <thread>

#include "client/client_log.h"

namespace tavrin {
namespace {

// Sent as the User-Agent header on every request.
constexpr char kUserAgent[] = "Farsel";
// A body must be larger than this to count as a picture; exactly 3072 bytes is refused.
constexpr uint64_t kMinPictureBytes = 3072;

void LogError(const std::string& text) { ClientLog(ClientLogSeverity::kError, __FILE__, text); }

// Splits "http[s]://host[:port]/path?query" into "scheme://host[:port]" and
// the rest ("/" when absent).
bool SplitUrl(const std::string& url, std::string* origin, std::string* target) {
  size_t schemeEnd = url.find("://");
  if (schemeEnd == std::string::npos) return false;
  std::string scheme = url.substr(0, schemeEnd);
  for (char& c : scheme) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (scheme != "http" && scheme != "https") return false;
  size_t hostStart = schemeEnd + 3;
  size_t pathStart = url.find_first_of("/?#", hostStart);
  std::string host = url.substr(hostStart, pathStart == std::string::npos ? std::string::npos
                                                                           : pathStart - hostStart);
  if (host.empty()) return false;
  for (unsigned char c : host)
    if (c <= 0x20 || c == 0x7f || c == '@') return false;  // no credentials, no control bytes
  *origin = scheme + "://" + host;
  *target = pathStart == std::string::npos ? "/" : url.substr(pathStart);
  if ((*target)[0] != '/') *target = "/" + *target;
  size_t fragment = target->find('#');
  if (fragment != std::string::npos) target->erase(fragment);
  for (unsigned char c : *target)
    if (c <= 0x20 || c == 0x7f) return false;
  return true;
}

// Only kInvalid leads DownloadHttpFile to retry; the other failures end the download.
enum class Attempt { kValid, kInvalid, kNetworkFailure, kFileFailure };

// Owns the descriptor of the ".part" file; destruction closes it but keeps the file, Remove closes
// and deletes it.
class PartFile {
 public:
  explicit PartFile(const std::string& path) : path_(path) {
    // O_TRUNC so that a part file left by an earlier attempt is overwritten from the start.
    fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  }
  ~PartFile() { CloseFd(); }
  bool ok() const { return fd_ >= 0; }
  // Loops over partial writes and retries on EINTR; any other error is kept for the log.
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
  // Syncs before closing so the data is on disk before the rename; when fsync fails close is
  // skipped here and happens on Remove or destruction.
  bool Finish() { return ::fsync(fd_) == 0 && CloseFd(); }
  void Remove() {
    CloseFd();
    std::remove(path_.c_str());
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

Attempt FetchOnce(const std::string& origin, const std::string& target, const std::string& partPath,
                  const DownloadOptions& options) {
  httplib::Client client(origin);
  if (!client.is_valid()) return Attempt::kNetworkFailure;
  // The httplib setters are given the option durations converted to microseconds.
  auto ms = [](std::chrono::milliseconds d) { return std::chrono::duration_cast<std::chrono::microseconds>(d); };
  client.set_connection_timeout(ms(options.connectTimeout));
  client.set_read_timeout(ms(options.readTimeout));
  client.set_write_timeout(ms(options.readTimeout));
  client.set_follow_location(true);
  // https: the server's certificate and host name are checked against the
  // system's trusted roots.
  client.enable_server_certificate_verification(true);
  client.set_keep_alive(false);
  client.set_default_headers({{"User-Agent", kUserAgent}, {"Cache-Control", "no-cache"}});

  PartFile part(partPath);
  if (!part.ok()) {
    LogError("Create File failed!");
    return Attempt::kFileFailure;
  }
  // Bounds the whole body read: once the deadline passes the receiver returns false, the transfer
  // is cancelled, and the result counts as invalid and is retried.
  const auto deadline = std::chrono::steady_clock::now() + options.attemptTimeout;
  bool answered = false;
  bool writeFailed = false;
  bool tooLarge = false;
  int status = 0;
  uint64_t declared = 0;
  bool hasDeclared = false;
  uint64_t received = 0;
  unsigned char head[2] = {0, 0};

  auto result = client.Get(
      target.c_str(),
      [&](const httplib::Response& response) {
        // Runs when the headers arrive, which separates a server that answered from one never
        // reached.
        answered = true;
        status = response.status;
        if (response.has_header("Content-Length")) {
          const std::string text = response.get_header_value("Content-Length");
          char* end = nullptr;
          errno = 0;
          unsigned long long value = std::strtoull(text.c_str(), &end, 10);
          // Accepted only as a full, unsigned decimal that fits; otherwise the length is treated
          // as undeclared and not checked.
          hasDeclared = errno == 0 && end && *end == '\0' && !text.empty() && text[0] != '-';
          declared = value;
        }
        return true;
      },
      [&](const char* data, size_t length) {
        // Keeps the first two body bytes even when split across chunks; a one-byte first chunk
        // fills head[0] and the next fills head[1].
        for (size_t k = 0; k < length && received + k < 2; ++k)
          head[received + k] = static_cast<unsigned char>(data[k]);
        received += length;
        // The count is raised before writing, so the chunk that crosses maxBytes is never written.
        if (received > options.maxBytes) {
          tooLarge = true;
          return false;
        }
        if (!part.Write(data, length)) {
          writeFailed = true;
          return false;
        }
        return std::chrono::steady_clock::now() < deadline;
      });

  if (writeFailed) {
    LogError(std::string("Write to file failed:") + std::to_string(part.lastError()));
    part.Remove();
    return Attempt::kFileFailure;
  }
  // Covers connection failures, where no headers came at all.
  if (!answered) {
    // No answer at all: like a URL that cannot be opened, not worth retrying.
    LogError(std::string("Internet open url failed! ") + httplib::to_string(result.error()));
    part.Remove();
    return Attempt::kNetworkFailure;
  }
  // Complete means the transfer succeeded and, when a length was declared, exactly that many bytes
  // arrived.
  bool complete = static_cast<bool>(result) && (!hasDeclared || declared == received);
  // The body must also start with FF D8, the JPEG start-of-image marker.
  bool valid = complete && !tooLarge && status == 200 && received > kMinPictureBytes &&
               head[0] == 0xFF && head[1] == 0xD8;
  // Finish runs only for valid bodies; a failing fsync or close also counts as invalid and is
  // retried.
  if (!valid || !part.Finish()) {
    part.Remove();
    return Attempt::kInvalid;
  }
  return Attempt::kValid;
}

}  // namespace

// Returns 0 when the file exists or was downloaded, -1 for bad input or a network or file failure,
// and 1 when every attempt was invalid.
int DownloadHttpFile(const std::string& url, const std::string& path, const DownloadOptions& options) {
  if (url.empty() || path.empty()) return -1;
  // Any existing file at the path is taken as done without looking at its contents.
  if (std::FILE* existing = std::fopen(path.c_str(), "rb")) {
    std::fclose(existing);
    return 0;
  }
  std::string origin;
  std::string target;
  if (!SplitUrl(url, &origin, &target)) {
    LogError("Internet open url failed!");
    return -1;
  }
  const std::string partPath = path + ".part";
  // n counts failed attempts, so maxRetries 2 allows three: after the third, 2 >= 2 returns 1.
  for (int n = 0;; ++n) {
    switch (FetchOnce(origin, target, partPath, options)) {
      case Attempt::kValid:
        // The final path appears only after the body passed every check.
        if (std::rename(partPath.c_str(), path.c_str()) != 0) {
          LogError("Create File failed!");
          std::remove(partPath.c_str());
          return -1;
        }
        return 0;
      case Attempt::kNetworkFailure:
      case Attempt::kFileFailure:
        return -1;
      case Attempt::kInvalid:
        break;
    }
    LogError("Download File error, Retrying:" + std::to_string(n));
    if (n >= options.maxRetries) return 1;
    std::this_thread::sleep_for(options.retryDelay);
  }
}

}  // namespace tavrin
