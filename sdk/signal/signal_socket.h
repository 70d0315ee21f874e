// SignalSocket: the non-blocking IPv4 TCP socket the signalling connection
// runs on, with its connect, close and read events: a narrow view of the base
// layer's TCP socket that a scripted socket can stand in for in tests, and
// that sends each message whole even when the kernel takes it in parts.
#pragma once

#include <cstddef>
#include <memory>

#include "base/socket_address.h"

namespace tavrin {

namespace rtc {
class Thread;
}

// Events arrive on the socket's thread, never inside a call on the socket.
class SignalSocketListener {
 public:
  virtual void OnSocketConnect() = 0;
  virtual void OnSocketClose(int error) = 0;
  virtual void OnSocketRead() = 0;

 protected:
  virtual ~SignalSocketListener() = default;
};

class SignalSocket {
 public:
  // Destroying a socket closes it; no event follows. It may be destroyed
  // from inside one of its own events.
  virtual ~SignalSocket() = default;
  virtual void SetListener(SignalSocketListener* listener) = 0;
  // Starts the connect: 0, then a connect or close event later; or an error
  // number when it fails at once.
  virtual int Connect(const rtc::SocketAddress& address) = 0;
  // Bytes read (> 0); 0 when the peer closed; -1 with GetError() when no
  // data is waiting (EWOULDBLOCK) or on an error. A close event follows the
  // end of the stream and errors.
  virtual int Recv(char* buffer, size_t size) = 0;
  // Takes all `size` bytes and writes them in order (those the kernel does
  // not take at once go out as the socket drains), or takes none and returns
  // -1 with GetError().
  virtual int Send(const char* data, size_t size) = 0;
  virtual int GetError() const = 0;
  virtual rtc::SocketAddress GetLocalAddress() const = 0;
  // Closes the connection; no event follows.
  virtual void Close() = 0;
  // Ends the connection in order, waiting at most `waitMs` on this thread:
  // the bytes taken go out, the peer is told the stream ends, and what it
  // still sends is read and dropped until it closes too; then Close. A
  // socket closed with unread data resets the connection, and the peer may
  // lose what it had not read yet. No event follows.
  virtual void Finish(int waitMs) {
    (void)waitMs;
    Close();
  }
};

class SignalSocketFactory {
 public:
  virtual ~SignalSocketFactory() = default;
  // A new socket, or null with `*error` set.
  virtual std::unique_ptr<SignalSocket> CreateTcpSocket(int* error) = 0;
};

// Base-layer TCP sockets on `thread`.
std::unique_ptr<SignalSocketFactory> CreateTcpSocketFactory(rtc::Thread* thread);

}  // namespace tavrin
