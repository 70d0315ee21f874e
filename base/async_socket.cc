// AsyncSocket: descriptor handling and readiness waits on the owning
// thread's Asio reactor (the I/O itself uses plain system calls).
#include "base/async_socket.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cassert>

#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <asio/posix/stream_descriptor.hpp>

#include "base/thread.h"

namespace tavrin::rtc {

// Owns the Asio registration of the descriptor and the state shared with pending wait handlers.
struct AsyncSocket::Reactor {
  explicit Reactor(asio::io_context& io) : desc(io) {}
  asio::posix::stream_descriptor desc;
  // Handlers hold a weak copy: once the socket is gone they do nothing.
  std::shared_ptr<int> alive = std::make_shared<int>(0);
  // Set while a wait of that direction is outstanding, so each direction has at most one.
  bool readArmed = false;
  bool writeArmed = false;
};

int OpenSocketDescriptor(int family, int type) {
  return ::socket(family, type | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
}

// Takes ownership of `fd`. If Asio cannot register it, the descriptor is closed and the socket
// starts closed with fd() -1, which CreateAsyncSocket turns into a null result carrying this
// error.
AsyncSocket::AsyncSocket(Thread* thread, int fd, int family, SocketState state)
    : thread_(thread), fd_(fd), family_(family), state_(state),
      reactor_(std::make_unique<Reactor>(thread->io_context())) {
  std::error_code ec;
  reactor_->desc.assign(fd, ec);
  if (ec) {
    ::close(fd);
    fd_ = -1;
    state_ = SocketState::kClosed;
    error_ = ec.value();
  }
}

AsyncSocket::~AsyncSocket() {
  CheckThread();
  // Qualified, so only the base Close runs; a derived override is already gone during this
  // destructor.
  AsyncSocket::Close();
}

int AsyncSocket::Close() {
  if (fd_ >= 0) {
    std::error_code ec;
    reactor_->desc.close(ec);  // deregisters, cancels waits, closes the fd
    fd_ = -1;
  }
  // The flags are cleared here as well, because the handlers of the cancelled waits only run
  // later.
  reactor_->readArmed = reactor_->writeArmed = false;
  state_ = SocketState::kClosed;
  return 0;
}

int AsyncSocket::Bind(const SocketAddress& address) {
  CheckThread();
  if (fd_ < 0) {
    error_ = EBADF;
    return -1;
  }
  sockaddr_storage ss;
  const socklen_t len = address.ToSockAddrStorage(&ss);
  // A zero length means the address has no IP, such as an unresolved host name.
  if (len == 0) {
    error_ = EINVAL;
    return -1;
  }
  if (::bind(fd_, reinterpret_cast<sockaddr*>(&ss), len) != 0) return FailWithErrno();
  return 0;
}

SocketAddress AsyncSocket::GetLocalAddress() const {
  SocketAddress out;
  if (fd_ < 0) return out;
  sockaddr_storage ss{};
  socklen_t len = sizeof(ss);
  if (::getsockname(fd_, reinterpret_cast<sockaddr*>(&ss), &len) == 0) {
    out.FromSockAddr(reinterpret_cast<sockaddr*>(&ss), len);
  }
  return out;
}

SocketAddress AsyncSocket::GetRemoteAddress() const {
  SocketAddress out;
  if (fd_ < 0) return out;
  sockaddr_storage ss{};
  socklen_t len = sizeof(ss);
  if (::getpeername(fd_, reinterpret_cast<sockaddr*>(&ss), &len) == 0) {
    out.FromSockAddr(reinterpret_cast<sockaddr*>(&ss), len);
  }
  return out;
}

namespace {
// Maps an option to its setsockopt level and name. It returns false for a value outside the enum,
// which SetOption reports as EINVAL.
bool OptionLevel(SocketOption option, int* level, int* name) {
  switch (option) {
    case SocketOption::kRcvBuf: *level = SOL_SOCKET; *name = SO_RCVBUF; return true;
    case SocketOption::kSndBuf: *level = SOL_SOCKET; *name = SO_SNDBUF; return true;
    case SocketOption::kReuseAddr: *level = SOL_SOCKET; *name = SO_REUSEADDR; return true;
    case SocketOption::kBroadcast: *level = SOL_SOCKET; *name = SO_BROADCAST; return true;
    case SocketOption::kNoDelay: *level = IPPROTO_TCP; *name = TCP_NODELAY; return true;
  }
  return false;
}
}  // namespace

int AsyncSocket::SetOption(SocketOption option, int value) {
  int level = 0, name = 0;
  if (fd_ < 0 || !OptionLevel(option, &level, &name)) {
    error_ = fd_ < 0 ? EBADF : EINVAL;
    return -1;
  }
  if (::setsockopt(fd_, level, name, &value, sizeof(value)) != 0) return FailWithErrno();
  return 0;
}

int AsyncSocket::GetOption(SocketOption option, int* value) const {
  int level = 0, name = 0;
  // Unlike SetOption, failures here leave the last error untouched.
  if (fd_ < 0 || !OptionLevel(option, &level, &name)) return -1;
  socklen_t len = sizeof(*value);
  return ::getsockopt(fd_, level, name, value, &len) == 0 ? 0 : -1;
}

void AsyncSocket::WaitReadable() {
  CheckThread();
  // A second call while a wait is armed is a no-op, so callers may arm freely.
  if (fd_ < 0 || reactor_->readArmed) return;
  reactor_->readArmed = true;
  std::weak_ptr<int> alive = reactor_->alive;
  reactor_->desc.async_wait(asio::posix::descriptor_base::wait_read, [this, alive](const std::error_code& ec) {
    if (alive.expired()) return;
    // Cleared before OnReadable so that the event handler can arm the next wait.
    reactor_->readArmed = false;
    // Aborted waits (Close cancels them) and a socket closed since arming raise no event.
    if (!ec && fd_ >= 0) OnReadable();
  });
}

void AsyncSocket::WaitWritable() {
  CheckThread();
  if (fd_ < 0 || reactor_->writeArmed) return;
  reactor_->writeArmed = true;
  std::weak_ptr<int> alive = reactor_->alive;
  reactor_->desc.async_wait(asio::posix::descriptor_base::wait_write, [this, alive](const std::error_code& ec) {
    if (alive.expired()) return;
    reactor_->writeArmed = false;
    if (!ec && fd_ >= 0) OnWritable();
  });
}

bool AsyncSocket::InputPending() const {
  if (fd_ < 0) return false;
  pollfd p{fd_, POLLIN, 0};
  // A zero timeout makes this a non-blocking check. Hangup and error count as pending, so a reader
  // gets to see the end of stream or the error.
  return ::poll(&p, 1, 0) > 0 && (p.revents & (POLLIN | POLLHUP | POLLERR)) != 0;
}

void AsyncSocket::PostTask(std::function<void()> task) {
  std::weak_ptr<int> alive = reactor_->alive;
  asio::post(thread_->io_context(), [alive, task = std::move(task)] {
    // Checked when the task runs, not when it is posted, so a socket destroyed in between is
    // skipped.
    if (!alive.expired()) task();
  });
}

void AsyncSocket::CheckThread() const {
  // Passes from any thread while the owner is not running, for example before it starts.
  assert(thread_->IsCurrent() || !thread_->IsRunning());
}

int AsyncSocket::FailWithErrno() {
  error_ = errno;
  return -1;
}

}  // namespace tavrin::rtc
