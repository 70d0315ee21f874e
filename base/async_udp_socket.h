// AsyncUdpSocket: a non-blocking UDP socket whose receive events arrive on
// its owning thread, either as packets (SignalReadPacket) or as a readiness
// notice for an owner that reads itself (SignalReadEvent).
#pragma once

#include <sys/socket.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "base/async_socket.h"
#include "base/signal_slot.h"

namespace tavrin::rtc {

// When a packet arrived; -1 in both fields when not measured (always here).
struct PacketTime {
  int64_t timestamp = -1;
  int64_t not_before = -1;
};

class AsyncUdpSocket : public AsyncSocket {
 public:
  // A UDP socket of `family` (AF_INET or AF_INET6) whose events run on
  // `thread`; nullptr on failure, with the errno in *error when given.
  static std::unique_ptr<AsyncUdpSocket> Create(Thread* thread, int family = AF_INET, int* error = nullptr);

  // Sends one datagram. Returns the bytes sent, or -1: GetError() is
  // EWOULDBLOCK when the send buffer is full (IsBlockingError), EDESTADDRREQ
  // when `to` has no IP address, or the system's error.
  int SendTo(const void* data, size_t size, const SocketAddress& to);
  // Fixes the peer for Send (and makes the kernel drop datagrams from other
  // senders). 0 or -1.
  int Connect(const SocketAddress& remote);
  // Sends one datagram to the connected peer; as SendTo otherwise.
  int Send(const void* data, size_t size);

  // Reads one waiting datagram into `buffer`. Returns its size, or -1 with
  // GetError() EWOULDBLOCK when none waits. A datagram larger than
  // `capacity` is dropped whole (never handed on cut short): -1 with
  // EMSGSIZE; the next call reads the next datagram.
  int RecvFrom(void* buffer, size_t capacity, SocketAddress* from);

  // Emitted for each datagram when at least one slot is connected: the socket
  // reads everything waiting into a 64 KiB buffer and hands on (socket, data,
  // size, sender, packet time). The data is valid during the call only.
  Signal<AsyncUdpSocket*, const char*, size_t, const SocketAddress&, const PacketTime&> SignalReadPacket;
  // Emitted when datagrams wait and no SignalReadPacket slot is connected;
  // the owner calls RecvFrom until it returns -1. Repeated while datagrams
  // remain after the owner read some; an owner that reads nothing is told
  // again when the next datagram arrives.
  Signal<AsyncUdpSocket*> SignalReadEvent;

 private:
  AsyncUdpSocket(Thread* thread, int fd, int family);
  void OnReadable() override;

  std::vector<char> packetBuffer_;
  uint64_t reads_ = 0;  // RecvFrom calls, to see whether the owner read
};

}  // namespace tavrin::rtc
