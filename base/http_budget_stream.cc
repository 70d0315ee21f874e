// HttpBudgetStream: buffered, budget-bounded socket I/O for cpp-httplib.
#include "base/http_budget_stream.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace tavrin::rtc {
namespace {

// A family other than IPv4 or IPv6 leaves `port` untouched and `ip` empty.
void AddressText(const sockaddr_storage& address, std::string& ip, int& port) {
  char text[INET6_ADDRSTRLEN] = {0};
  if (address.ss_family == AF_INET) {
    const auto* v4 = reinterpret_cast<const sockaddr_in*>(&address);
    ::inet_ntop(AF_INET, &v4->sin_addr, text, sizeof text);
    port = ntohs(v4->sin_port);
  } else if (address.ss_family == AF_INET6) {
    const auto* v6 = reinterpret_cast<const sockaddr_in6*>(&address);
    ::inet_ntop(AF_INET6, &v6->sin6_addr, text, sizeof text);
    port = ntohs(v6->sin6_port);
  }
  ip = text;
}

}  // namespace

HttpBudgetStream::HttpBudgetStream(int fd, SSL* ssl, HttpAttemptBudget* budget,
                                   std::chrono::milliseconds ioTimeout)
    : fd_(fd), ssl_(ssl), budget_(budget), ioTimeout_(ioTimeout) {}

bool HttpBudgetStream::Wait(short events) const {
  // The end is fixed once, so a retry after EINTR or a new slice never stretches the whole wait.
  const auto end = HttpAttemptBudget::Clock::now() + budget_->Remaining(ioTimeout_);
  for (;;) {
    auto wait = std::chrono::ceil<std::chrono::milliseconds>(end - HttpAttemptBudget::Clock::now());
    if (wait.count() < 0) wait = std::chrono::milliseconds(0);
    // With a cancel flag, the wait is cut into 50 ms slices: 120 ms polls as 50, 50 and a final
    // unsliced 20.
    const bool sliced = budget_->cancellable() && wait.count() > HttpAttemptBudget::kCancelPollMs;
    if (sliced) wait = std::chrono::milliseconds(HttpAttemptBudget::kCancelPollMs);
    pollfd p{fd_, events, 0};
    int n = ::poll(&p, 1, static_cast<int>(wait.count()));
    if (n > 0) return true;
    if (n < 0 && errno == EINTR) continue;
    // After a timed-out slice the loop goes on unless the budget saw a cancel or the deadline; an
    // unsliced time-out returns without recording a failure.
    if (n < 0 || !sliced || budget_->CheckDeadline()) return false;
  }
}

void HttpBudgetStream::ArmSocketTimeouts() const {
  // At least 1 ms, since a zero timeval would make the blocking TLS call wait without limit.
  const auto wait = std::max(budget_->Remaining(ioTimeout_), std::chrono::milliseconds(1));
  timeval tv{};
  tv.tv_sec = static_cast<time_t>(wait.count() / 1000);
  tv.tv_usec = static_cast<suseconds_t>((wait.count() % 1000) * 1000);
  ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  ::setsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

bool HttpBudgetStream::is_readable() const {
  // Decrypted bytes held inside the TLS session are invisible to poll, so they count as readable
  // here.
  if (begin_ < end_) return true;
  if (ssl_ && SSL_pending(ssl_) > 0) return true;
  return Wait(POLLIN);
}

bool HttpBudgetStream::is_writable() const { return Wait(POLLOUT); }

ssize_t HttpBudgetStream::Fill() {
  if (budget_->CheckDeadline()) return -1;
  // After a failed wait the budget is checked again so that a deadline or cancel is recorded and
  // the caller can tell it from a plain I/O error.
  if (!(ssl_ && SSL_pending(ssl_) > 0) && !Wait(POLLIN)) {
    budget_->CheckDeadline();
    return -1;
  }
  if (ssl_) {
    ArmSocketTimeouts();
    int n = SSL_read(ssl_, buffer_, sizeof buffer_);
    // A clean TLS close reads as end of stream (0); any other failure is -1.
    if (n <= 0) return SSL_get_error(ssl_, n) == SSL_ERROR_ZERO_RETURN ? 0 : -1;
    return n;
  }
  for (;;) {
    ssize_t n = ::recv(fd_, buffer_, sizeof buffer_, 0);
    if (n < 0 && errno == EINTR) continue;
    return n;
  }
}

ssize_t HttpBudgetStream::read(char* ptr, size_t size) {
  if (size == 0) return 0;
  // The socket is read only once the buffer is drained; one call returns at most what is buffered.
  if (begin_ == end_) {
    ssize_t n = Fill();
    if (n <= 0) return n;
    begin_ = 0;
    end_ = static_cast<size_t>(n);
  }
  const size_t n = std::min(size, end_ - begin_);
  // Bytes are charged as they are handed to the parser, before the copy, so bytes past the budget
  // are never handed out.
  if (!budget_->ChargeRead(n)) return -1;
  std::memcpy(ptr, buffer_ + begin_, n);
  begin_ += n;
  return static_cast<ssize_t>(n);
}

ssize_t HttpBudgetStream::write(const char* ptr, size_t size) {
  if (budget_->CheckDeadline()) return -1;
  if (!Wait(POLLOUT)) {
    budget_->CheckDeadline();
    return -1;
  }
  if (ssl_) {
    ArmSocketTimeouts();
    // At most 1 MiB per call, which fits the int length SSL_write takes.
    int n = SSL_write(ssl_, ptr, static_cast<int>(std::min<size_t>(size, 1 << 20)));
    return n > 0 ? n : -1;
  }
  for (;;) {
    // MSG_NOSIGNAL keeps a closed peer from raising SIGPIPE; if the buffer filled after poll said
    // writable, 0 is returned.
    ssize_t n = ::send(fd_, ptr, size, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return 0;
    return n;
  }
}

void HttpBudgetStream::get_remote_ip_and_port(std::string& ip, int& port) const {
  sockaddr_storage address{};
  socklen_t length = sizeof address;
  // On failure `ip` and `port` are left as the caller passed them.
  if (::getpeername(fd_, reinterpret_cast<sockaddr*>(&address), &length) == 0) AddressText(address, ip, port);
}

void HttpBudgetStream::get_local_ip_and_port(std::string& ip, int& port) const {
  sockaddr_storage address{};
  socklen_t length = sizeof address;
  if (::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) == 0) AddressText(address, ip, port);
}

}  // namespace tavrin::rtc
