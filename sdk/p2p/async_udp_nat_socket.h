// AsyncUdpNatSocket: the UDP socket of every call and of the NAT detector.
// It wraps one AsyncUdpSocket, reads its datagrams one at a time and sorts
// each: a relay-family NAT message, a binding-family one, or data for the
// owner (SignalReadPacket). Besides answering binding requests it runs three
// loops on its thread's timers, each giving up after ten passes:
//   - the connectivity check (CheckNetConnectivity): binding requests to the
//     peer's candidates, 400 ms apart, ending in SignalCheckNetComplete;
//   - the relay list check (SetRelayList, the NAT detector's socket):
//     binding requests to every relay address and port, 400 ms apart,
//     ending in SignalRelayCheckFinished;
//   - the channel request (RequestChannel, relay mode): channel requests to
//     usable relays, 500 ms apart, ending in a granted channel
//     (SignalLocalAddrReady with NetType 1 and 2) or SignalRelayFailed(0).
//
// How an owner uses it (all on the one thread that runs its timers):
//   auto s = AsyncUdpNatSocket::Create(worker, true, relayMode, &tables);
//   s->SetOption(...); s->Bind(SocketAddress("0.0.0.0", port));
//   s->forceRelay = ...; s->peerRelayMaskBit = ...;   // from the call
//   connect SignalLocalAddrReady, SignalCheckNetComplete, SignalRelayFailed,
//   SignalReadPacket; then RequestChannel() (relay mode) and, once the
//   peer's candidates are known, sendBindRequest(candidates[2]) and
//   CheckNetConnectivity(&candidates) with an array that outlives the
//   socket; send media with SendTo; Close() sends the relay release.
//
// Answers are trusted only from where they were asked for: a binding answer
// must carry the transaction id of a slot in use, a channel grant must come
// from a relay address and port this socket sent a channel request to with
// the current channel transaction id (so must an error that resets that
// transaction), and a bind refusal from the relay that granted the channel
// while a bind request waits for its answer. A slot may Close() the socket from inside one of its
// signals but must not destroy it there (hand it to Thread::Dispose).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/async_udp_socket.h"
#include "base/message_handler.h"
#include "base/signal_slot.h"
#include "base/socket_address.h"
#include "sdk/p2p/nat_relay_tables.h"
#include "sdk/p2p/stun_message.h"

namespace tavrin::rtc {

class Thread;

// The peer's candidate addresses, indexed by NetType: 0 LAN, 1 STUN-mapped,
// 2 relay.
using NatCandidates = std::array<SocketAddress, 3>;

class AsyncUdpNatSocket : public MessageHandler, public SignalReceiver {
 public:
  // Timer message ids.
  enum : uint32_t {
    CHECK_NET_CONNECTIVITY_TIMEOUT = 2,
    REQUEST_CHANNEL_TIMEOUT = 3,
    RELAY_LIST_CHECK_TIMEOUT = 4,
  };
  // SignalRelayFailed reasons.
  enum RelayFailure : int {
    kChannelRequestGaveUp = 0,
    kGrantWithoutMappedAddress = 1,
    kBindRefused = 2,
  };
  static constexpr int kMaxPasses = 10;
  static constexpr size_t kEncodeBufferSize = 2048;
  static constexpr size_t kDumpLimit = 256;

  // An IPv4 UDP socket on `thread` (which also runs its timers) using the
  // shared relay `tables` (not owned; they outlive the socket). natMessages
  // false makes every datagram data and every timer idle. Null on failure.
  static std::unique_ptr<AsyncUdpNatSocket> Create(Thread* thread, bool natMessages, bool relayMode,
                                                   NatRelayTables* tables);
  ~AsyncUdpNatSocket() override;

  // Packet-socket operations, forwarded to the inner socket.
  SocketAddress GetLocalAddress() const;
  SocketAddress GetRemoteAddress() const;
  int Send(const void* data, size_t size);
  int SendTo(const void* data, size_t size, const SocketAddress& to);
  // Sends the relay release first (relay mode, not the relay list check),
  // stops the timers and closes the inner socket.
  int Close();
  // Always answers bound (kOpen).
  SocketState GetState() const { return SocketState::kOpen; }
  int GetOption(SocketOption option, int* value) const;
  int SetOption(SocketOption option, int value);
  int GetError() const;
  void SetError(int error);
  int Bind(const SocketAddress& address);

  // Starts or repeats the connectivity check. The first non-null array is
  // kept (not copied: it must outlive the socket) for the timer's passes;
  // null repeats with the kept one.
  void CheckNetConnectivity(const NatCandidates* candidates);
  // Starts a pass of channel requests to the responded relays.
  void RequestChannel();
  // Asks the granting relay to bind the channel to the peer's address.
  void sendBindRequest(const SocketAddress& peerAddress);
  // Starts the relay list check over relayIPList × `ports`.
  void SetRelayList(const std::vector<uint16_t>& ports);
  // True with the channel when one in 0x4000..0x7FFF was granted.
  bool GetChannelId(uint32_t* out) const;

  // Connectivity check passes sent so far.
  uint8_t checkCount() const { return checkCount_; }
  // The relay address that granted the channel; nil until then.
  const SocketAddress& relayAddr() const { return relayAddr_; }
  // Whether a binding request's RESPONSE-ADDRESS may send the answer to one
  // of the peer's known candidates (on by default); never anywhere else.
  void SetResponseRedirect(bool allowed) { responseRedirect_ = allowed; }

  // The peer's relay mask, laid out as relayCheckResult.
  std::vector<int32_t> peerRelayMaskBit;
  // Only the relay path: binding requests not from the relay are dropped
  // and the connectivity check probes the relay candidate only.
  bool forceRelay = false;

  // A datagram that is not a NAT message (data valid during the call only).
  Signal<AsyncUdpNatSocket*, const char*, size_t, const SocketAddress&, const PacketTime&> SignalReadPacket;
  // (socket, source address, this side's address, NetType).
  Signal<AsyncUdpNatSocket*, const SocketAddress&, const SocketAddress&, int> SignalLocalAddrReady;
  // The best NetType that answered: 0, 1, or 2 when neither did.
  Signal<AsyncUdpNatSocket*, int> SignalCheckNetComplete;
  // A RelayFailure.
  Signal<AsyncUdpNatSocket*, int> SignalRelayFailed;
  // The relay check's entries (the tables' relayCheckResult).
  Signal<AsyncUdpNatSocket*, const std::vector<int32_t>*> SignalRelayCheckFinished;

  void OnMessage(Message* msg) override;

 private:
  AsyncUdpNatSocket(Thread* thread, std::unique_ptr<AsyncUdpSocket> inner, bool natMessages, bool relayMode,
                    NatRelayTables* tables);

  void OnReadEvent(AsyncUdpSocket* socket);
  // Reads and handles one datagram; false when none was waiting.
  bool ReadOne(AsyncUdpSocket* socket);
  void handleStunMessage(const uint8_t* data, size_t size, const SocketAddress& from);
  void handleTurnMessage(const uint8_t* data, size_t size, const SocketAddress& from);
  void answerBindingRequest(const StunMessage& request, const SocketAddress& from);
  void handleBindingResponse(const StunMessage& response, const SocketAddress& from);
  void handleChannelResponse(const StunMessage& response, const SocketAddress& from, const uint8_t* data,
                             size_t size);
  // The answer carries the channel request's id and comes from where a
  // channel request went.
  bool answersChannelRequest(const StunMessage& answer, const SocketAddress& from) const;
  void handleBindAnswer(bool refused, const std::string& reason, const SocketAddress& from);
  SocketAddress sourceAddress(const StunMessage& message, const SocketAddress& from, bool replacePrivate) const;
  bool sendStunRequest(const SocketAddress& address, int slot);
  void checkRelayList();
  void finishRelayCheck();
  bool sendChannelRequest(const SocketAddress& address);
  void sendReleaseRequest();
  bool sendNatMessage(StunMessage& message, const SocketAddress& address);
  bool IsRelayUsable(size_t respondedIndex, size_t portIndex) const;
  bool IsRelayChecked(size_t respondedIndex, size_t portIndex) const;
  bool relayPairAnswered(size_t respondedIndex, size_t portIndex, bool withPeerMask) const;
  bool isKnownCandidate(const SocketAddress& address) const;
  static std::string dumpStr(const uint8_t* data, size_t length);
  static bool IsValidChannel(uint32_t channel);

  Thread* thread_;
  std::unique_ptr<AsyncUdpSocket> socket_;
  NatRelayTables* tables_;
  std::vector<uint8_t> buffer_;
  const bool natMessages_;
  const bool relayMode_;
  uint8_t channelRequestCount_ = 0;
  uint32_t allocationId_ = 0;
  SocketAddress relayAddr_;
  uint8_t relayCheckCount_ = 0;
  bool relayCheckFinished_ = false;
  const NatCandidates* remote_ = nullptr;
  uint8_t checkCount_ = 0;
  std::array<NatTransactionId, 3> slots_{};
  std::array<bool, 3> answered_{};
  bool checking_ = false;
  uint32_t channelId_ = 0;
  bool relayListCheck_ = false;
  bool responseRedirect_ = true;
  // A bind request was sent and its answer has not come yet.
  bool bindPending_ = false;
  int64_t bindSentMs_ = 0;
  // Where channel requests went; a grant from anywhere else is ignored.
  std::vector<SocketAddress> channelRequestTargets_;
};

}  // namespace tavrin::rtc
