// The signalling socket over the owning thread's Asio reactor. Readiness
// waits and queued events hold the socket's state by shared pointer, so the
// socket object may go away inside one of its own events.
#include "sdk/signal/signal_socket.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstddef>
#include <memory>
#include <string>

// Asio picks its handler allocator from what the standard library has
// declared, so a standard header must come first: every file has to agree.
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/post.hpp>

#include "base/thread.h"

namespace tavrin {
namespace {

// Bytes a socket queues behind a slow reader before sends fail.
constexpr size_t kMaxPendingBytes = 8 << 20;

// Shared by the socket object and every armed wait or posted event. Each handler holds a
// shared_ptr, so the state can outlive the AsioTcpSocket, and the handlers check `open` before
// touching the listener.
struct SocketState : std::enable_shared_from_this<SocketState> {
  explicit SocketState(asio::io_context& io) : io(io), sock(io) {}

  asio::io_context& io;
  asio::ip::tcp::socket sock;
  SignalSocketListener* listener = nullptr;
  bool open = true;  // not closed by the owner nor by a close event
  bool connected = false;
  bool closeQueued = false;
  bool readArmed = false;
  bool writeArmed = false;
  std::string pending;  // accepted bytes the kernel has not taken yet
  size_t pendingOffset = 0;
  int error = 0;

  int fd() { return sock.native_handle(); }

  // Clearing the listener means no later event reaches the owner. Closing the socket makes armed
  // waits complete with an error, and their handlers then return.
  void Shut() {
    open = false;
    listener = nullptr;
    std::error_code ec;
    sock.close(ec);
  }

  // A close is always delivered as a posted event, never inside the caller's Recv or Send.
  // closeQueued keeps a second error from posting a second event, and a Shut before the event runs
  // suppresses it.
  void QueueClose(int err) {
    if (!open || closeQueued) return;
    closeQueued = true;
    asio::post(io, [self = shared_from_this(), err] {
      if (!self->open) return;
      // The listener is copied and the socket closed before OnSocketClose, so the listener may
      // destroy the owner inside the call.
      SignalSocketListener* listener = self->listener;
      self->open = false;
      std::error_code ec;
      self->sock.close(ec);
      if (listener != nullptr) listener->OnSocketClose(err);
    });
  }

  // One read wait at a time. It is re-armed after each event, so the listener hears again while
  // data remains, and it stops once the socket is closed or a close is queued.
  void ArmRead() {
    if (readArmed || !open || closeQueued) return;
    readArmed = true;
    sock.async_wait(asio::ip::tcp::socket::wait_read,
                    [self = shared_from_this()](const std::error_code& ec) {
                      self->readArmed = false;
                      if (ec || !self->open) return;
                      if (self->listener != nullptr) self->listener->OnSocketRead();
                      self->ArmRead();
                    });
  }

  // Writes queued bytes; false on a socket error (the close event is queued).
  bool Flush() {
    // Sends until the kernel refuses. For example, with 10 bytes pending and a send that takes 6,
    // pendingOffset becomes 6 and the next send offers 4; on EAGAIN the rest waits for a write
    // wait to resume the flush.
    while (pendingOffset < pending.size()) {
      const ssize_t n = ::send(fd(), pending.data() + pendingOffset, pending.size() - pendingOffset,
                               MSG_NOSIGNAL);
      if (n > 0) {
        pendingOffset += static_cast<size_t>(n);
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        ArmWrite();
        return true;
      }
      // A send that returns 0 is treated as EPIPE.
      error = n < 0 ? errno : EPIPE;
      QueueClose(error);
      return false;
    }
    // The buffer is reset only when everything is sent, so pendingOffset always indexes into
    // pending.
    pending.clear();
    pendingOffset = 0;
    return true;
  }

  void ArmWrite() {
    if (writeArmed || !open) return;
    writeArmed = true;
    sock.async_wait(asio::ip::tcp::socket::wait_write,
                    [self = shared_from_this()](const std::error_code& ec) {
                      self->writeArmed = false;
                      if (ec || !self->open) return;
                      self->Flush();
                    });
  }

  // The result of a non-blocking connect is read from SO_ERROR once the socket is writable. On
  // success, reading starts before the listener is told.
  void OnConnectDone() {
    int soError = 0;
    socklen_t len = sizeof(soError);
    if (getsockopt(fd(), SOL_SOCKET, SO_ERROR, &soError, &len) != 0) soError = errno;
    if (soError != 0) {
      error = soError;
      QueueClose(soError);
      return;
    }
    connected = true;
    ArmRead();
    if (listener != nullptr) listener->OnSocketConnect();
  }
};

class AsioTcpSocket : public SignalSocket {
 public:
  explicit AsioTcpSocket(std::shared_ptr<SocketState> state) : state_(std::move(state)) {}
  ~AsioTcpSocket() override { state_->Shut(); }

  void SetListener(SignalSocketListener* listener) override { state_->listener = listener; }

  // Only IPv4 is built. The address's host-order port and IP are converted to network order.
  int Connect(const SocketAddress& address) override {
    if (!state_->open || !address.HasIp()) return EINVAL;
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(address.port());
    sa.sin_addr.s_addr = htonl(address.ipv4());
    int rc;
    do {
      rc = ::connect(state_->fd(), reinterpret_cast<const sockaddr*>(&sa), sizeof(sa));
    } while (rc != 0 && errno == EINTR);
    // EINPROGRESS is the normal result for a non-blocking socket. An immediate success also waits
    // for writability, so OnSocketConnect still arrives as an event.
    if (rc != 0 && errno != EINPROGRESS) {
      state_->error = errno;
      return errno;
    }
    // Both ways the outcome comes as an event, never inside this call.
    state_->sock.async_wait(asio::ip::tcp::socket::wait_write,
                            [self = state_](const std::error_code& ec) {
                              if (ec || !self->open) return;
                              self->OnConnectDone();
                            });
    return 0;
  }

  int Recv(char* buffer, size_t size) override {
    if (!state_->open || !state_->connected) {
      state_->error = ENOTCONN;
      return -1;
    }
    for (;;) {
      const ssize_t n = ::recv(state_->fd(), buffer, size, 0);
      if (n > 0) return static_cast<int>(n);
      // An orderly close by the peer returns 0 and queues a close event with error 0.
      if (n == 0) {
        state_->QueueClose(0);
        return 0;
      }
      if (errno == EINTR) continue;
      // EAGAIN is reported as EWOULDBLOCK, so callers test one value. Only other errors queue a
      // close.
      state_->error = errno == EAGAIN ? EWOULDBLOCK : errno;
      if (state_->error != EWOULDBLOCK) state_->QueueClose(state_->error);
      return -1;
    }
  }

  int Send(const char* data, size_t size) override {
    if (!state_->open || !state_->connected) {
      state_->error = ENOTCONN;
      return -1;
    }
    // The limit covers unsent bytes plus this call. With 8 MiB (8388608 bytes) already queued, any
    // nonzero send fails with ENOBUFS and nothing is appended.
    if (state_->pending.size() - state_->pendingOffset + size > kMaxPendingBytes) {
      state_->error = ENOBUFS;
      return -1;
    }
    state_->pending.append(data, size);
    // While a write wait is armed, new bytes only join the queue, which keeps their order. The
    // full size is returned once the bytes are queued, even if none have reached the kernel.
    if (!state_->writeArmed && !state_->Flush()) return -1;
    return static_cast<int>(size);
  }

  int GetError() const override { return state_->error; }

  SocketAddress GetLocalAddress() const override {
    sockaddr_in sa{};
    socklen_t len = sizeof(sa);
    if (getsockname(state_->sock.native_handle(), reinterpret_cast<sockaddr*>(&sa), &len) != 0) {
      return SocketAddress();
    }
    SocketAddress local(SocketAddress::IPv4Text(ntohl(sa.sin_addr.s_addr)), ntohs(sa.sin_port));
    return local;
  }

  void Close() override { state_->Shut(); }

 private:
  std::shared_ptr<SocketState> state_;
};

class AsioSocketFactory : public SignalSocketFactory {
 public:
  explicit AsioSocketFactory(rtc::Thread* thread) : thread_(thread) {}

  // The socket is opened as IPv4 and set non-blocking before it is wrapped. Either error returns
  // null with the code in *error.
  std::unique_ptr<SignalSocket> CreateTcpSocket(int* error) override {
    auto state = std::make_shared<SocketState>(thread_->io_context());
    std::error_code ec;
    state->sock.open(asio::ip::tcp::v4(), ec);
    if (!ec) state->sock.non_blocking(true, ec);
    if (ec) {
      *error = ec.value();
      return nullptr;
    }
    return std::make_unique<AsioTcpSocket>(std::move(state));
  }

 private:
  rtc::Thread* thread_;
};

}  // namespace

std::unique_ptr<SignalSocketFactory> CreateAsioSocketFactory(rtc::Thread* thread) {
  return std::make_unique<AsioSocketFactory>(thread);
}

}  // namespace tavrin
