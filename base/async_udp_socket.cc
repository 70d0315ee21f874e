// AsyncUdpSocket: datagram send and receive with truncation detection.
#include "base/async_udp_socket.h"

#include <sys/uio.h>

namespace tavrin::rtc {
namespace {
constexpr size_t kPacketBufferSize = 65536;
// Datagrams handed on per readiness event before other work gets a turn.
constexpr int kPacketsPerEvent = 64;
}  // namespace

std::unique_ptr<AsyncUdpSocket> AsyncUdpSocket::Create(Thread* thread, int family, int* error) {
  return CreateAsyncSocket<AsyncUdpSocket>(thread, family, SOCK_DGRAM, error, [&](int fd) {
    return std::unique_ptr<AsyncUdpSocket>(new AsyncUdpSocket(thread, fd, family));
  });
}

AsyncUdpSocket::AsyncUdpSocket(Thread* thread, int fd, int family)
    : AsyncSocket(thread, fd, family, SocketState::kOpen) {
  // Listen from the start: an unbound socket that sends gets a port and may
  // receive answers.
  WaitReadable();
}

int AsyncUdpSocket::SendTo(const void* data, size_t size, const SocketAddress& to) {
  CheckThread();
  if (fd() < 0) {
    SetError(EBADF);
    return -1;
  }
  sockaddr_storage ss;
  const socklen_t len = to.ToSockAddrStorage(&ss);
  if (len == 0) {
    SetError(EDESTADDRREQ);
    return -1;
  }
  const ssize_t n = ::sendto(fd(), data, size, MSG_DONTWAIT | MSG_NOSIGNAL, reinterpret_cast<sockaddr*>(&ss), len);
  if (n < 0) return FailWithErrno();
  return static_cast<int>(n);
}

int AsyncUdpSocket::Connect(const SocketAddress& remote) {
  if (fd() < 0) {
    SetError(EBADF);
    return -1;
  }
  sockaddr_storage ss;
  const socklen_t len = remote.ToSockAddrStorage(&ss);
  if (len == 0) {
    SetError(EDESTADDRREQ);
    return -1;
  }
  if (::connect(fd(), reinterpret_cast<sockaddr*>(&ss), len) != 0) return FailWithErrno();
  SetState(SocketState::kConnected);
  return 0;
}

int AsyncUdpSocket::Send(const void* data, size_t size) {
  if (fd() < 0 || GetState() != SocketState::kConnected) {
    SetError(fd() < 0 ? EBADF : ENOTCONN);
    return -1;
  }
  const ssize_t n = ::send(fd(), data, size, MSG_DONTWAIT | MSG_NOSIGNAL);
  if (n < 0) return FailWithErrno();
  return static_cast<int>(n);
}

int AsyncUdpSocket::RecvFrom(void* buffer, size_t capacity, SocketAddress* from) {
  CheckThread();
  if (fd() < 0) {
    SetError(EBADF);
    return -1;
  }
  ++reads_;
  sockaddr_storage ss{};
  iovec iov{buffer, capacity};
  msghdr msg{};
  msg.msg_name = &ss;
  msg.msg_namelen = sizeof(ss);
  msg.msg_iov = &iov;
  msg.msg_iovlen = 1;
  const ssize_t n = ::recvmsg(fd(), &msg, MSG_DONTWAIT);
  if (n < 0) return FailWithErrno();
  if (msg.msg_flags & MSG_TRUNC) {
    // The kernel cut the datagram to fit: drop it rather than pass on a
    // fragment that looks like a whole message.
    SetError(EMSGSIZE);
    return -1;
  }
  if (from) from->FromSockAddr(reinterpret_cast<sockaddr*>(&ss), msg.msg_namelen);
  return static_cast<int>(n);
}

void AsyncUdpSocket::OnReadable() {
  if (SignalReadPacket.ConnectionCount() > 0) {
    if (packetBuffer_.empty()) packetBuffer_.resize(kPacketBufferSize);
    for (int i = 0; i < kPacketsPerEvent; ++i) {
      SocketAddress from;
      const int n = RecvFrom(packetBuffer_.data(), packetBuffer_.size(), &from);
      if (n < 0) {
        if (IsBlockingError(GetError()) || fd() < 0) {
          WaitReadable();  // drained: the next datagram raises a new event
          return;
        }
        continue;  // a dropped datagram or a reported ICMP error: go on
      }
      SignalReadPacket(this, packetBuffer_.data(), static_cast<size_t>(n), from, PacketTime());
      if (fd() < 0) return;  // a slot closed the socket
    }
    PostTask([this] { OnReadable(); });
    return;
  }
  const uint64_t readsBefore = reads_;
  SignalReadEvent(this);
  if (fd() < 0) return;
  // An owner that read but left datagrams waiting gets another event; one
  // that did not read at all is told again only when new data arrives, so an
  // idle socket never spins.
  if (reads_ != readsBefore && InputPending()) {
    PostTask([this] { OnReadable(); });
  } else {
    WaitReadable();
  }
}

}  // namespace tavrin::rtc
