// AsyncSocket: the part every non-blocking socket shares (descriptor,
// binding, options, addresses, last error, closing) and the readiness
// waits on the owning thread's reactor. Its events run on that thread.
#pragma once

#include <sys/socket.h>

#include <cerrno>
#include <functional>
#include <memory>

#include "base/socket_address.h"

namespace tavrin::rtc {

class Thread;

enum class SocketOption {
  kRcvBuf,     // SO_RCVBUF (Linux reports twice the value set)
  kSndBuf,     // SO_SNDBUF
  kReuseAddr,  // SO_REUSEADDR
  kBroadcast,  // SO_BROADCAST
  kNoDelay,    // TCP_NODELAY
};

enum class SocketState {
  kClosed,
  kOpen,  // created or bound, not connected
  kConnecting,
  kConnected,
  kListening,
};

// True for the errors that mean "try again later" rather than failure.
inline bool IsBlockingError(int error) {
  return error == EWOULDBLOCK || error == EAGAIN || error == EINPROGRESS;
}

// Create, use and destroy a socket on its owning thread (from elsewhere,
// go through Thread::Invoke). Destroy sockets before their thread. A slot
// of the socket's own signal may Close() it but must not destroy it: hand
// it to Thread::Dispose, which destroys it after the event has returned.
class AsyncSocket {
 public:
  virtual ~AsyncSocket();
  AsyncSocket(const AsyncSocket&) = delete;
  AsyncSocket& operator=(const AsyncSocket&) = delete;

  Thread* thread() const { return thread_; }
  int fd() const { return fd_; }
  int family() const { return family_; }

  // Binds to an IP address and port (port 0: any). An address without an IP
  // (nil, or an unresolved host name) is refused with EINVAL. 0 or -1.
  int Bind(const SocketAddress& address);
  // The bound address; nil when closed or on failure.
  SocketAddress GetLocalAddress() const;
  // The connected peer; nil when not connected.
  SocketAddress GetRemoteAddress() const;
  // 0 or -1 (see GetError).
  int SetOption(SocketOption option, int value);
  int GetOption(SocketOption option, int* value) const;
  // The errno of the last failed operation.
  int GetError() const { return error_; }
  void SetError(int error) { error_ = error; }
  SocketState GetState() const { return state_; }
  // Closes the descriptor; no close event follows. Safe to call twice.
  virtual int Close();

 protected:
  AsyncSocket(Thread* thread, int fd, int family, SocketState state);
  // Arms a one-shot readiness wait; OnReadable/OnWritable run on the thread.
  void WaitReadable();
  void WaitWritable();
  virtual void OnReadable() = 0;
  virtual void OnWritable() {}
  // Whether data (or end of stream, or an error) is waiting right now.
  bool InputPending() const;
  // Runs `task` on the owning thread later, unless the socket is gone.
  void PostTask(std::function<void()> task);
  // Records errno as the last error and returns -1.
  int FailWithErrno();
  // Debug builds: stops when called off the owning thread while that thread
  // runs (a data race with the socket's own events).
  void CheckThread() const;
  void SetState(SocketState state) { state_ = state; }

 private:
  struct Reactor;
  Thread* thread_;
  int fd_;
  int family_;
  SocketState state_;
  int error_ = 0;
  std::unique_ptr<Reactor> reactor_;
};

// Opens a non-blocking, close-on-exec socket; -1 with errno on failure.
int OpenSocketDescriptor(int family, int type);

// The common part of the sockets' Create: checks the arguments, opens a
// descriptor of `type` and hands it to `wrap(fd)`, which builds the socket.
// Null with *error set (when given) on any failure.
template <class Socket, class Wrap>
std::unique_ptr<Socket> CreateAsyncSocket(Thread* thread, int family, int type, int* error, Wrap wrap) {
  if (error) *error = 0;
  if (thread == nullptr || (family != AF_INET && family != AF_INET6)) {
    if (error) *error = EINVAL;
    return nullptr;
  }
  const int fd = OpenSocketDescriptor(family, type);
  if (fd < 0) {
    if (error) *error = errno;
    return nullptr;
  }
  std::unique_ptr<Socket> s = wrap(fd);
  if (s->fd() < 0) {
    if (error) *error = s->GetError();
    return nullptr;
  }
  return s;
}

}  // namespace tavrin::rtc
