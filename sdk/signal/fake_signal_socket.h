// A scripted signalling socket for tests: the test decides when the connect
// completes, what bytes arrive in which reads, and when the peer closes; it
// reads back everything the connection sent.
#pragma once

#include <cerrno>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "sdk/signal/signal_socket.h"

namespace tavrin::testing {

// One socket's script and record; outlives the socket.
struct FakeSocketState {
  SignalSocketListener* listener = nullptr;
  rtc::SocketAddress remote;
  bool connectStarted = false;
  bool closed = false;     // closed by its owner
  bool destroyed = false;  // the socket object is gone
  std::deque<std::string> reads;  // what successive Recv calls return
  // After `reads`, Recv returns whole copies of streamPattern until
  // streamLeft bytes have gone: a peer that keeps the socket full.
  std::string streamPattern;
  size_t streamLeft = 0;
  std::string sent;
  int sendError = 0;  // when set, Send fails with it
  int error = 0;

  // Events, as the socket's thread would deliver them. Ignored once the
  // owner closed the socket.
  void Accept();
  void PeerClose(int err);
  // Each chunk is returned by one Recv call, all within one read event.
  void Deliver(std::vector<std::string> chunks);
  void Deliver(const std::string& bytes) { Deliver(std::vector<std::string>{bytes}); }
  // Starts a stream of `pattern` repeated up to `totalBytes` (rounded down to
  // whole patterns) and delivers one read event.
  void Stream(std::string pattern, size_t totalBytes);
};

class FakeSocketFactory : public SignalSocketFactory {
 public:
  std::unique_ptr<SignalSocket> CreateTcpSocket(int* error) override;

  // Results for the next sockets: a creation error, or a connect error.
  int createError = 0;
  int connectError = 0;
  std::vector<std::shared_ptr<FakeSocketState>> sockets;
  FakeSocketState& last() { return *sockets.back(); }
};

}  // namespace tavrin::testing
