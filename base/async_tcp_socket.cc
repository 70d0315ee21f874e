// AsyncTcpSocket: non-blocking connect, stream I/O, listen and accept.
#include "base/async_tcp_socket.h"

#include <netinet/in.h>

namespace tavrin::rtc {

// CreateAsyncSocket opens the SOCK_STREAM descriptor; the lambda wraps it in a socket that starts
// open, neither connected nor listening.
std::unique_ptr<AsyncTcpSocket> AsyncTcpSocket::Create(Thread* thread, int family, int* error) {
  return CreateAsyncSocket<AsyncTcpSocket>(thread, family, SOCK_STREAM, error, [&](int fd) {
    return std::unique_ptr<AsyncTcpSocket>(new AsyncTcpSocket(thread, fd, family, SocketState::kOpen));
  });
}

AsyncTcpSocket::AsyncTcpSocket(Thread* thread, int fd, int family, SocketState state)
    : AsyncSocket(thread, fd, family, state) {
  // Only accepted sockets start connected, and no Connect will arm their read wait, so it is armed
  // here; open sockets wait until Connect or Listen.
  if (state == SocketState::kConnected) WaitReadable();
}

int AsyncTcpSocket::Connect(const SocketAddress& remote) {
  CheckThread();
  // A connecting, connected or listening socket gets EISCONN; a closed one gets EBADF.
  if (fd() < 0 || GetState() != SocketState::kOpen) {
    SetError(fd() < 0 ? EBADF : EISCONN);
    return -1;
  }
  sockaddr_storage ss;
  const socklen_t len = remote.ToSockAddrStorage(&ss);
  if (len == 0) {
    SetError(EDESTADDRREQ);
    return -1;
  }
  if (::connect(fd(), reinterpret_cast<sockaddr*>(&ss), len) == 0) {
    SetState(SocketState::kConnected);
    WaitReadable();
    // The connect event is posted, not emitted, so the caller sees the 0 return before any slot
    // runs, the same order as the asynchronous path.
    PostTask([this] { SignalConnectEvent(this); });
    return 0;
  }
  // EINPROGRESS is the normal non-blocking outcome; any other errno is an immediate failure.
  if (errno != EINPROGRESS) return FailWithErrno();
  SetState(SocketState::kConnecting);
  // The socket becomes writable when the connect finishes; OnWritable then reads the outcome.
  WaitWritable();
  return 0;
}

void AsyncTcpSocket::OnWritable() {
  if (GetState() == SocketState::kConnecting) {
    int err = 0;
    socklen_t len = sizeof(err);
    // SO_ERROR holds the outcome of the pending connect; if getsockopt itself fails, its errno
    // stands in as the connect error, and either closes the socket with a close event.
    if (::getsockopt(fd(), SOL_SOCKET, SO_ERROR, &err, &len) != 0) err = errno;
    if (err != 0) {
      CloseWithEvent(err);
      return;
    }
    SetState(SocketState::kConnected);
    WaitReadable();
    SignalConnectEvent(this);
    return;
  }
  // Writability after a send returned EWOULDBLOCK is passed on only to connected sockets.
  if (GetState() == SocketState::kConnected) SignalWriteEvent(this);
}

int AsyncTcpSocket::Send(const void* data, size_t size) {
  CheckThread();
  if (fd() < 0 || GetState() != SocketState::kConnected) {
    SetError(fd() < 0 ? EBADF : ENOTCONN);
    return -1;
  }
  const ssize_t n = ::send(fd(), data, size, MSG_DONTWAIT | MSG_NOSIGNAL);
  if (n < 0) {
    FailWithErrno();
    // Only a blocking error arms the write wait, so SignalWriteEvent follows just that case.
    if (IsBlockingError(GetError())) WaitWritable();
    return -1;
  }
  return static_cast<int>(n);
}

int AsyncTcpSocket::Recv(void* buffer, size_t capacity) {
  CheckThread();
  // Counted before any check, so even a failing call shows OnReadable that the owner tried to
  // read.
  ++reads_;
  if (fd() < 0) {
    SetError(EBADF);
    return -1;
  }
  const ssize_t n = ::recv(fd(), buffer, capacity, MSG_DONTWAIT);
  if (n < 0) return FailWithErrno();
  return static_cast<int>(n);
}

int AsyncTcpSocket::Listen(int backlog) {
  if (fd() < 0) {
    SetError(EBADF);
    return -1;
  }
  if (::listen(fd(), backlog) != 0) return FailWithErrno();
  SetState(SocketState::kListening);
  WaitReadable();
  return 0;
}

std::unique_ptr<AsyncTcpSocket> AsyncTcpSocket::Accept(SocketAddress* remote) {
  // An accept counts as a read, as Recv does.
  ++reads_;
  if (fd() < 0 || GetState() != SocketState::kListening) {
    SetError(fd() < 0 ? EBADF : EINVAL);
    return nullptr;
  }
  sockaddr_storage ss{};
  socklen_t len = sizeof(ss);
  // accept4 makes the new descriptor non-blocking and close-on-exec in one step.
  const int conn = ::accept4(fd(), reinterpret_cast<sockaddr*>(&ss), &len, SOCK_NONBLOCK | SOCK_CLOEXEC);
  if (conn < 0) {
    FailWithErrno();
    return nullptr;
  }
  if (remote) remote->FromSockAddr(reinterpret_cast<sockaddr*>(&ss), len);
  // The connected state makes the constructor arm the new socket's read wait.
  std::unique_ptr<AsyncTcpSocket> s(new AsyncTcpSocket(thread(), conn, family(), SocketState::kConnected));
  if (s->fd() < 0) {
    SetError(s->GetError());
    return nullptr;
  }
  return s;
}

void AsyncTcpSocket::OnReadable() {
  if (GetState() == SocketState::kConnected) {
    // Tell data from the end of the stream or an error before waking the
    // owner, so those arrive as a close event.
    char probe;
    // MSG_PEEK leaves the byte for the owner's Recv; 0 bytes means the peer ended the stream, -1
    // with a blocking errno a spurious wake that just re-arms.
    const ssize_t n = ::recv(fd(), &probe, 1, MSG_PEEK | MSG_DONTWAIT);
    if (n == 0) {
      CloseWithEvent(0);
      return;
    }
    if (n < 0) {
      if (IsBlockingError(errno)) {
        WaitReadable();
      } else {
        CloseWithEvent(errno);
      }
      return;
    }
  } else if (GetState() != SocketState::kListening) {
    return;
  }
  // If the owner read 1 of 3 waiting messages, reads_ changed and input is pending, so another
  // pass is posted; if it read nothing, only the wait is re-armed.
  const uint64_t readsBefore = reads_;
  SignalReadEvent(this);
  // A slot may have closed the socket; it must not be re-armed.
  if (fd() < 0) return;
  if (reads_ != readsBefore && InputPending()) {
    PostTask([this] { OnReadable(); });
  } else {
    WaitReadable();
  }
}

void AsyncTcpSocket::CloseWithEvent(int error) {
  Close();
  // Set after Close, so GetError inside a close slot reports `error`.
  SetError(error);
  SignalCloseEvent(this, error);
}

}  // namespace tavrin::rtc
