// AsyncTcpSocket: a non-blocking TCP socket, as client (connect, send,
// receive) or listener (accept), with its events on the owning thread.
#pragma once

#include <sys/socket.h>

#include <cstddef>
#include <cstdint>
#include <memory>

#include "base/async_socket.h"
#include "base/signal_slot.h"

namespace tavrin::rtc {

class AsyncTcpSocket : public AsyncSocket {
 public:
  // A TCP socket of `family` whose events run on `thread`; nullptr on
  // failure, with the errno in *error when given.
  static std::unique_ptr<AsyncTcpSocket> Create(Thread* thread, int family = AF_INET, int* error = nullptr);

  // Starts connecting. Returns 0 when the connection is established or under
  // way (SignalConnectEvent or SignalCloseEvent follows; "in progress" is
  // not a failure), -1 when it failed at once (GetError; EDESTADDRREQ for an
  // address without an IP).
  int Connect(const SocketAddress& remote);
  // Sends what the kernel accepts now. Returns the bytes taken (possibly
  // fewer than `size`), or -1: EWOULDBLOCK when nothing fits now
  // (SignalWriteEvent follows when it does), or the system's error.
  int Send(const void* data, size_t size);
  // Reads what is waiting. Returns the bytes read, 0 at the end of the
  // stream, -1 with EWOULDBLOCK when nothing waits, or -1 on error. The end
  // of the stream and errors also arrive as SignalCloseEvent.
  int Recv(void* buffer, size_t capacity);

  // Listens; accepted connections announce themselves by SignalReadEvent on
  // the listener. 0 or -1.
  int Listen(int backlog);
  // Takes one waiting connection, bound to the same thread; nullptr with
  // EWOULDBLOCK when none waits.
  std::unique_ptr<AsyncTcpSocket> Accept(SocketAddress* remote);

  Signal<AsyncTcpSocket*> SignalConnectEvent;
  // Data waits (or, on a listener, a connection). Repeated while the owner
  // reads and leaves some waiting.
  Signal<AsyncTcpSocket*> SignalReadEvent;
  // Room in the send buffer again after a send reported EWOULDBLOCK.
  Signal<AsyncTcpSocket*> SignalWriteEvent;
  // The connection ended: 0 for an orderly end by the peer, else the errno
  // (a refused connect gives ECONNREFUSED). The socket is closed by then.
  // Not emitted for Close().
  Signal<AsyncTcpSocket*, int> SignalCloseEvent;

 private:
  AsyncTcpSocket(Thread* thread, int fd, int family, SocketState state);
  void OnReadable() override;
  void OnWritable() override;
  void CloseWithEvent(int error);

  uint64_t reads_ = 0;  // Recv/Accept calls, to see whether the owner read
};

}  // namespace tavrin::rtc
