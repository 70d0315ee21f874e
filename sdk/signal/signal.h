// Signal: the client's one connection to the cloud server, as the conductor
// sees it, and SignalObserver, through which the conductor hears of it. The
// connection carries signalling messages as back-to-back msgpack arrays.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <msgpack/object_fwd.hpp>

#include "sdk/msg/msg_header.h"
#include "base/socket_address.h"

namespace tavrin {

namespace rtc {
class Thread;
}

class Signal;
class WriteReceipt;

enum SignalState : int {
  CLOSED = 0,
  RESOLVING = 1,   // waiting for the server's host name
  CONNECTING = 2,  // TCP connect under way
  CONNECTED = 3,
};

// Called on the connection's thread. The first two arguments are always the
// connection and its id.
class SignalObserver {
 public:
  virtual void OnConnected(Signal* signal, int id, const rtc::SocketAddress& localAddress) = 0;
  // error 0 when the client closed the connection.
  virtual void OnDisconnected(Signal* signal, int id, int error) = 0;
  // code 0: host name not resolved; 1: TCP connect refused at once.
  virtual void OnServerConnectionFailure(Signal* signal, int id, int code) = 0;
  // One received message (id not 0). `object` lives only during the call; a
  // msgpack type error thrown here drops this message only. A large message
  // list may carry its entries as a raw list (sdk/msg/msg_raw_list.h).
  virtual void OnMessage(Signal* signal, int id, const MsgHeader& header,
                         const msgpack::object& object) = 0;

 protected:
  virtual ~SignalObserver() = default;
};

// Every operation runs synchronously on the owning thread; callers on other
// threads wait for it.
class Signal {
 public:
  virtual ~Signal() = default;
  virtual void SetObserver(SignalObserver* observer) = 0;
  // Starts a connection to `server` (an IPv4 text or a host name).
  virtual void Connect(const std::string& server, uint16_t port) = 0;
  // Ends the connection: what was written reaches the server first.
  virtual void Disconnect() = 0;
  // Sends one packed message; false when it was dropped.
  virtual bool Send(const std::string& packed) = 0;
  // As Send; `receipt` then learns whether the message's bytes were written
  // or it was dropped unwritten (sdk/signal/write_receipt.h). Taking it
  // means only that it waits in the connection's send queue.
  virtual bool SendTracked(const std::string& packed, std::shared_ptr<WriteReceipt> receipt) = 0;
  // Sends packed requests that may wait behind every other message (the
  // follow-ups after a device list); what still waits of the previous such
  // batch is dropped first, as this one replaces it. False when any of them
  // was refused.
  virtual bool SendBackground(const std::vector<std::string>& packed) = 0;
  virtual bool IsConnected() = 0;
  virtual void SetId(const std::string& text) = 0;
  virtual std::string GetId() = 0;
  virtual void EnableKeepAlive(bool enable) = 0;
  virtual void EnableObjectLog(bool enable) = 0;
  // The server's keep-alive interval in seconds. Message 18 carries it as an
  // int32, so it arrives here unnarrowed: a value outside 1..65535 keeps the
  // current interval.
  virtual void SetHeartbeatInterval(int32_t seconds) = 0;
};

// The connection the conductor uses: a MsgpackSignal on `thread`.
std::unique_ptr<Signal> CreateMsgpackSignal(int id, rtc::Thread* thread);

}  // namespace tavrin
