// The signalling socket over the base layer's TCP socket. It adds what the
// connection needs beyond it: a message the kernel takes only in part is
// queued and finished on the write event, so every message goes out whole
// and in order; and the base socket is destroyed by its thread, so this
// object may go away inside one of the socket's own events.
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <chrono>
#include <memory>
#include <string>

#include "base/async_tcp_socket.h"
#include "base/signal_slot.h"
#include "base/thread.h"
#include "sdk/signal/signal_socket.h"

namespace tavrin {
namespace {

// Bytes queued behind a slow reader before sends fail.
constexpr size_t kMaxPendingBytes = 8 << 20;

class TcpSignalSocket : public SignalSocket, public rtc::SignalReceiver {
 public:
  explicit TcpSignalSocket(std::unique_ptr<rtc::AsyncTcpSocket> socket) : socket_(std::move(socket)) {
    socket_->SignalConnectEvent.Connect(this, &TcpSignalSocket::OnConnectEvent);
    socket_->SignalReadEvent.Connect(this, &TcpSignalSocket::OnReadEvent);
    socket_->SignalWriteEvent.Connect(this, &TcpSignalSocket::OnWriteEvent);
    socket_->SignalCloseEvent.Connect(this, &TcpSignalSocket::OnCloseEvent);
  }
  ~TcpSignalSocket() override {
    DisconnectAll();
    socket_->Close();
    rtc::Thread* thread = socket_->thread();
    thread->Dispose(std::move(socket_));
  }

  void SetListener(SignalSocketListener* listener) override { listener_ = listener; }

  int Connect(const rtc::SocketAddress& address) override {
    // Signalling messages are small and often follow each other within a
    // few milliseconds (a call set-up and its addresses): without this the
    // second waits for the first one's delayed acknowledgement.
    socket_->SetOption(rtc::SocketOption::kNoDelay, 1);
    if (socket_->Connect(address) == 0) return 0;
    error_ = socket_->GetError();
    return error_ != 0 ? error_ : EINVAL;
  }

  int Recv(char* buffer, size_t size) override {
    const int n = socket_->Recv(buffer, size);
    if (n < 0) error_ = rtc::IsBlockingError(socket_->GetError()) ? EWOULDBLOCK : socket_->GetError();
    return n;
  }

  int Send(const char* data, size_t size) override {
    if (socket_->GetState() != rtc::SocketState::kConnected) {
      error_ = ENOTCONN;
      return -1;
    }
    if (pending_.size() + size > kMaxPendingBytes) {
      error_ = ENOBUFS;
      return -1;
    }
    const bool idle = pending_.empty();
    pending_.append(data, size);
    if (idle && !Flush()) return -1;
    return static_cast<int>(size);
  }

  int GetError() const override { return error_; }
  rtc::SocketAddress GetLocalAddress() const override { return socket_->GetLocalAddress(); }
  void Close() override {
    pending_.clear();
    socket_->Close();
  }

  void Finish(int waitMs) override {
    const int fd = socket_->fd();
    if (fd >= 0 && socket_->GetState() == rtc::SocketState::kConnected) {
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
      // The peer keeps writing until it reads our end: reading meanwhile
      // keeps it from stalling on a full buffer.
      bool open = true;
      while (open && !pending_.empty() && WaitFor(fd, POLLOUT | POLLIN, deadline)) open = DropInput(fd) && Flush();
      if (open && pending_.empty() && shutdown(fd, SHUT_WR) == 0)
        while (WaitFor(fd, POLLIN, deadline) && DropInput(fd)) {
        }
    }
    Close();
  }

 private:
  // Writes queued bytes until the kernel stops taking them; false on an
  // error other than would-block.
  bool Flush() {
    while (!pending_.empty()) {
      const int n = socket_->Send(pending_.data(), pending_.size());
      if (n > 0) {
        pending_.erase(0, static_cast<size_t>(n));
        continue;
      }
      if (n < 0 && rtc::IsBlockingError(socket_->GetError())) return true;  // the write event resumes
      error_ = n < 0 ? socket_->GetError() : EPIPE;
      pending_.clear();
      return false;
    }
    return true;
  }

  // Waits until `fd` is ready for `events` (or has failed); false once the
  // deadline passed.
  static bool WaitFor(int fd, short events, std::chrono::steady_clock::time_point deadline) {
    for (;;) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
      if (left <= 0) return false;
      pollfd entry{fd, events, 0};
      const int ready = poll(&entry, 1, static_cast<int>(left));
      if (ready > 0) return true;
      if (ready < 0 && errno != EINTR) return false;
    }
  }
  // Reads and drops what is waiting; false once the peer closed or failed.
  static bool DropInput(int fd) {
    char buffer[16384];
    for (;;) {
      const ssize_t n = recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
      if (n > 0) continue;
      if (n < 0 && errno == EINTR) continue;
      return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
    }
  }

  void OnConnectEvent(rtc::AsyncTcpSocket*) {
    if (listener_ != nullptr) listener_->OnSocketConnect();
  }
  void OnReadEvent(rtc::AsyncTcpSocket*) {
    if (listener_ != nullptr) listener_->OnSocketRead();
  }
  void OnWriteEvent(rtc::AsyncTcpSocket*) {
    if (Flush()) return;
    // The rest of a message cannot go out: end the connection as a failed
    // read would.
    socket_->Close();
    if (listener_ != nullptr) listener_->OnSocketClose(error_);
  }
  void OnCloseEvent(rtc::AsyncTcpSocket*, int error) {
    pending_.clear();
    if (listener_ != nullptr) listener_->OnSocketClose(error);
  }

  std::unique_ptr<rtc::AsyncTcpSocket> socket_;
  SignalSocketListener* listener_ = nullptr;
  std::string pending_;  // accepted bytes the kernel has not taken yet
  int error_ = 0;
};

class TcpSignalSocketFactory : public SignalSocketFactory {
 public:
  explicit TcpSignalSocketFactory(rtc::Thread* thread) : thread_(thread) {}

  std::unique_ptr<SignalSocket> CreateTcpSocket(int* error) override {
    std::unique_ptr<rtc::AsyncTcpSocket> socket = rtc::AsyncTcpSocket::Create(thread_, AF_INET, error);
    if (!socket) return nullptr;
    return std::make_unique<TcpSignalSocket>(std::move(socket));
  }

 private:
  rtc::Thread* thread_;
};

}  // namespace

std::unique_ptr<SignalSocketFactory> CreateTcpSocketFactory(rtc::Thread* thread) {
  return std::make_unique<TcpSignalSocketFactory>(thread);
}

}  // namespace tavrin
