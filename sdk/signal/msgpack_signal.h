// MsgpackSignal: the Signal over one TCP connection carrying back-to-back
// msgpack arrays. It resolves the server's host name itself when given one,
// keeps the connection alive, limits the send rate, cuts the received stream
// into objects and hands each message to the observer. Everything runs on
// the owning thread; the public operations are synchronous invokes onto it.
//
// Sending: at most 200 messages leave in any 1000 ms. What the limit holds
// back waits in a queue (up to kSendQueueLimit; past that a send is refused)
// and leaves as slots open. Keep-alives and call messages go ahead of the
// waiting requests, so a long queue never costs the connection or a call;
// they have a bound of their own (kUrgentQueueLimit), so a full queue of
// requests never refuses them either. A request sent with a receipt
// (SendTracked) settles it when its bytes are written, or as dropped when
// it leaves the queue unwritten.
// Background requests (SendBackground) leave only when nothing else waits,
// so a large batch of them never holds up the user's own requests; a new
// batch replaces what still waits of the last one. The queue belongs to the
// connection: closing it drops what waits.
//
// Receiving: a message list (1035) of over 1 MiB reaches the observer with
// its entries as a raw list (sdk/msg/msg_raw_list.h), valid during the call,
// so its 100,000 entries are converted one at a time and never held as
// objects all at once; every other message arrives built whole, unless its
// objects would cost more than msg_wire::kMaxObjectBytes (a wire byte can
// become a 48-byte map pair): such a message is skipped, as one over the
// size bound is, and the connection stays.
//
// Keep-alive: a keep-alive left unanswered for 30 s closes the connection
// only when no sign of life arrived in that time. A server working through a
// backlog answers the keep-alive late, after the answers queued before it;
// the messages it sends meanwhile show it is alive, and so does a large one
// still arriving, for every kAliveProgressBytes of it. A byte now and then
// does not: a stream stuck inside one message is not kept for ever. Nor is
// a message that keeps arriving too slowly or for ever: one left
// unfinished for kMaxUnfinishedMessageMs closes the connection once it has
// averaged under kMinUnfinishedBytesPerSecond since it began, or once more
// of it arrived than any message may hold (msg_wire::kMaxValueBytes). A
// large answer on a slow link still arrives, however long it takes.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "base/message_handler.h"
#include "sdk/msg/msg_stream_unpacker.h"
#include "sdk/net/host_lookup.h"
#include "sdk/signal/send_rate_ring.h"
#include "sdk/signal/signal.h"
#include "sdk/signal/signal_envelope.h"
#include "sdk/signal/signal_socket.h"
#include "sdk/signal/write_receipt.h"

namespace tavrin {

class MsgpackSignal : public Signal, public rtc::MessageHandler, public SignalSocketListener {
 public:
  // Thread messages posted to itself.
  enum : uint32_t {
    MSG_KEEP_ALIVE = 1,
    MSG_KEEP_ALIVE_TIMEOUT_CHECK = 2,
    MSG_CONNECT_TIMEOUT = 5,
    MSG_READ_MORE = 6,
    MSG_SEND_QUEUED = 7,
  };
  static constexpr size_t kSendQueueLimit = 10000;
  // A Disconnect waits at most this long for the server to read what was
  // written (see SignalSocket::Finish).
  static constexpr int kFinishMs = 3000;
  static constexpr size_t kUrgentQueueLimit = 256;
  static constexpr int kFirstKeepAliveDelayMs = 30000;
  static constexpr int kKeepAliveAnswerMs = 30000;
  static constexpr int kConnectTimeoutMs = 60000;
  static constexpr size_t kReceiveBufferBytes = 0x20000;
  static constexpr size_t kMinFreeBytes = 10240;
  // One read event handles at most this much before the thread's queue (posted
  // messages, invokes, timers) gets its turn; the rest follows in a later turn.
  // The messages inside an envelope count as objects too.
  static constexpr size_t kReadBudgetBytes = kReceiveBufferBytes;
  static constexpr int kReadBudgetObjects = 256;
  // Bytes of a message still arriving that count as a sign of life.
  static constexpr size_t kAliveProgressBytes = 4096;
  // How long one message may take to arrive in full whatever its pace;
  // after that it must keep up an average pace, and stay within the size
  // bound.
  static constexpr int64_t kMaxUnfinishedMessageMs = 90000;
  static constexpr uint64_t kMinUnfinishedBytesPerSecond = 4096;

  // Null factories: the base layer's sockets and resolver on `thread`. With
  // an envelope cipher every message goes out in the encrypted envelope and
  // received envelopes are opened; the client itself never passes one.
  MsgpackSignal(int id, rtc::Thread* thread, std::unique_ptr<SignalSocketFactory> sockets = nullptr,
                std::unique_ptr<HostLookupFactory> lookups = nullptr,
                std::unique_ptr<EnvelopeCipher> envelopeCipher = nullptr);
  ~MsgpackSignal() override;

  // Signal.
  void SetObserver(SignalObserver* observer) override;
  void Connect(const std::string& server, uint16_t port) override;
  void Disconnect() override;
  bool Send(const std::string& packed) override;
  bool SendTracked(const std::string& packed, std::shared_ptr<WriteReceipt> receipt) override;
  bool SendBackground(const std::vector<std::string>& packed) override;
  bool IsConnected() override;
  void SetId(const std::string& text) override;
  std::string GetId() override;
  void EnableKeepAlive(bool enable) override;
  void EnableObjectLog(bool enable) override;
  void SetHeartbeatInterval(int32_t seconds) override;

  // For tests and diagnostics, on any thread.
  int state();
  int keepAliveIntervalMs();
  int outstandingKeepAlives();
  size_t queuedSends();

 private:
  // rtc::MessageHandler.
  void OnMessage(rtc::Message* msg) override;
  // SignalSocketListener.
  void OnSocketConnect() override;
  void OnSocketClose(int error) override;
  void OnSocketRead() override;
  // Handles buffered objects and reads on within one event's budget.
  void ReadWithinBudget();
  // Logs values the unpacker skipped for their size since the last call.
  void ReportSkipped();

  void DoConnectStart(const std::string& server, uint16_t port);
  void OnResolveResult(int error, const rtc::SocketAddress& resolved);
  void DoConnect();
  // `finishMs` > 0: the connection ends in order (SignalSocket::Finish).
  void Close(bool notify, int finishMs = 0);
  bool DoSend(const std::string& packed, WriteNotice notice = {});
  bool DoSendBackground(const std::vector<std::string>& packed);
  // The connection is up; else logs why a send is dropped.
  bool CanSend();
  // Writes one message; false (and the connection closed) when it fails.
  bool Write(const std::string& packed);
  // Writes what waits while the limit allows, then waits for the next slot.
  void SendQueued();
  void ArmSendQueue();
  void DropSendQueue();
  // Messages held back by the send limit, requests and background alike.
  size_t Waiting() const { return sendQueue_.size() + backgroundQueue_.size(); }
  // What waits behind the urgent messages: what kSendQueueLimit bounds.
  size_t WaitingBehind() const { return Waiting() - urgentWaiting_; }
  void LogSentObjects(const std::string& bytes);
  // Handles one received object; false when the connection changed under it
  // (the observer closed or reconnected), so reading must stop.
  bool HandleObject(const msgpack::object& object, bool inEnvelope = false);
  // Opens an envelope: its messages join the stream of inner messages.
  void OpenEnvelope(const msgpack::object& object);
  enum class InnerStep { kNone, kHandled, kStop };
  // Handles the next whole inner message, if any; kStop when the connection
  // changed under it or the inner stream cannot be read.
  InnerStep HandleInnerMessage();
  void SendKeepAlive();
  void CancelKeepAlive();
  void CancelReadMore();
  void NoteAlive();
  // Notes whether the stream stops inside a message; false (the connection
  // closed) when one has been unfinished for too long at too slow a pace,
  // or has passed the size bound.
  bool CheckUnfinishedMessage();
  // No message is unfinished: the last one ended, or the stream is new.
  void ForgetUnfinished();

  const int id_;
  rtc::Thread* const thread_;
  std::unique_ptr<SignalSocketFactory> sockets_;
  std::unique_ptr<HostLookupFactory> lookups_;

  bool keepAliveEnabled_ = true;
  std::string idText_;
  SignalObserver* observer_ = nullptr;
  std::unique_ptr<SignalSocket> socket_;
  std::unique_ptr<HostLookup> lookup_;
  std::unique_ptr<MsgStreamUnpacker> receiveBuffer_;
  std::vector<char> readBuffer_;
  rtc::SocketAddress serverAddress_;
  rtc::SocketAddress localAddress_;
  int state_ = CLOSED;
  uint8_t outstandingKeepAlives_ = 0;
  int64_t lastAliveMs_ = 0;  // the last sign of life of this connection
  size_t progressBytes_ = 0;  // bytes received since then
  int64_t unfinishedSinceMs_ = -1;  // when the message still arriving began; -1: none
  uint64_t unfinishedBytes_ = 0;    // bytes received of it, from the whole read it began in
  size_t lastReadBytes_ = 0;
  bool logObjects_ = true;
  int keepAliveIntervalMs_ = 30000;
  SendRateRing sendRate_;
  // Set only at construction, by a caller that holds a key.
  const bool encrypt_;
  const std::unique_ptr<EnvelopeCipher> cipher_;
  // The stream of messages inside envelopes, which may span envelopes.
  std::unique_ptr<MsgStreamUnpacker> envelopeBuffer_;
  // A request waiting for its slot, with the notice of whoever waits for it.
  struct Outgoing {
    std::string packed;
    WriteNotice notice;
  };
  std::deque<Outgoing> sendQueue_;
  size_t urgentWaiting_ = 0;  // keep-alives and call messages at the queue's front
  std::deque<std::string> backgroundQueue_;  // leaves when sendQueue_ is empty
  bool sendQueueArmed_ = false;
  // Bumped whenever the connection is closed or replaced, so a read loop can
  // tell that the observer changed the connection under it.
  uint64_t generation_ = 0;
  bool readMorePosted_ = false;
  uint64_t skippedReported_ = 0;
};

}  // namespace tavrin
