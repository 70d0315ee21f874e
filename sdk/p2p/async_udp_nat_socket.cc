// The NAT socket's receive path, its three request loops and its timers.
#include "sdk/p2p/async_udp_nat_socket.h"

#include <algorithm>
#include <cstdio>

#include "base/clock.h"
#include "base/crypto_random.h"
#include "base/log_sampler.h"
#include "base/logging.h"
#include "base/thread.h"
#include "sdk/msg/peer_messages.h"
#include "sdk/p2p/nat_probe.h"
#include "sdk/p2p/turn_message.h"

namespace tavrin::rtc {
namespace {

// The wait between passes of the connectivity check, and also between passes of the relay list
// check.
constexpr int kCheckIntervalMs = 400;
// The wait between channel request passes.
constexpr int kChannelIntervalMs = 500;
// How long a bind request waits for the relay's answer.
constexpr int64_t kBindAnswerWindowMs = 5000;
// The limit on channel requests in each loop of a pass. The fallback loop then adds one more
// request, to the first relay pair.
constexpr size_t kMaxChannelRequestsPerPass = 4;
// Large enough for any UDP payload, so a datagram is never cut short by the buffer.
constexpr size_t kReceiveBufferSize = 65536;
// Datagrams handled per read event before control goes back to the thread.
constexpr int kDatagramsPerEvent = 32;
// Channel request destinations remembered; one per relay pair is enough
// (the conductor passes at most 64 relays × 16 ports).
constexpr size_t kMaxChannelTargets = 1025;

// Slots use an all-zero id to mean "no request outstanding": reset fills the slot with zeros, and
// the next send draws a fresh random id.
bool IsZero(const NatTransactionId& id) {
  return std::all_of(id.begin(), id.end(), [](uint8_t b) { return b == 0; });
}

// Lines any sender can cause with one datagram each, sampled so that a
// flood cannot fill the log; one sampler per line.
LogSampler turnErrorLog, redirectIgnoredLog, sourceMismatchLog, unknownBindResponseLog, noMappedAddressLog,
    foreignBindAnswerLog, lateBindAnswerLog, foreignChannelAnswerLog;

}  // namespace

// Prefixes each line with the class and function name; the sampled form passes its sampler to
// TAVRIN_LOG_SAMPLED.
#define NAT_LOG(sev, fn) TAVRIN_LOG(sev) << "rtc::AsyncUdpNatSocket::" fn ": "
#define NAT_LOG_SAMPLED(sev, sampler, fn) TAVRIN_LOG_SAMPLED(sev, sampler) << "rtc::AsyncUdpNatSocket::" fn ": "

// Returns null when the inner UDP socket cannot be made or tables is null. The socket keeps the
// tables pointer and reads it on every relay pass, so the tables must outlive the socket.
std::unique_ptr<AsyncUdpNatSocket> AsyncUdpNatSocket::Create(Thread* thread, bool natMessages, bool relayMode,
                                                             NatRelayTables* tables) {
  std::unique_ptr<AsyncUdpSocket> inner = AsyncUdpSocket::Create(thread, AF_INET);
  if (inner == nullptr || tables == nullptr) {
    NAT_LOG(LS_ERROR, "Create") << "CreateAsyncSocket() failed";
    return nullptr;
  }
  return std::unique_ptr<AsyncUdpNatSocket>(
      new AsyncUdpNatSocket(thread, std::move(inner), natMessages, relayMode, tables));
}

AsyncUdpNatSocket::AsyncUdpNatSocket(Thread* thread, std::unique_ptr<AsyncUdpSocket> inner, bool natMessages,
                                     bool relayMode, NatRelayTables* tables)
    : thread_(thread),
      socket_(std::move(inner)),
      tables_(tables),
      buffer_(kReceiveBufferSize),
      natMessages_(natMessages),
      relayMode_(relayMode) {
  // Every readable event on the inner socket goes to OnReadEvent, which reads from the inner
  // socket and either handles the datagram here or passes it on.
  socket_->SignalReadEvent.Connect(this, &AsyncUdpNatSocket::OnReadEvent);
}

// Drops any timer still posted for this object, so none can fire after destruction.
AsyncUdpNatSocket::~AsyncUdpNatSocket() { thread_->Clear(this); }

SocketAddress AsyncUdpNatSocket::GetLocalAddress() const { return socket_->GetLocalAddress(); }
SocketAddress AsyncUdpNatSocket::GetRemoteAddress() const { return socket_->GetRemoteAddress(); }
int AsyncUdpNatSocket::Send(const void* data, size_t size) { return socket_->Send(data, size); }
int AsyncUdpNatSocket::SendTo(const void* data, size_t size, const SocketAddress& to) {
  return socket_->SendTo(data, size, to);
}
int AsyncUdpNatSocket::GetOption(SocketOption option, int* value) const { return socket_->GetOption(option, value); }
int AsyncUdpNatSocket::SetOption(SocketOption option, int value) { return socket_->SetOption(option, value); }
int AsyncUdpNatSocket::GetError() const { return socket_->GetError(); }
void AsyncUdpNatSocket::SetError(int error) { socket_->SetError(error); }
int AsyncUdpNatSocket::Bind(const SocketAddress& address) { return socket_->Bind(address); }

int AsyncUdpNatSocket::Close() {
  // A release is sent only by a relay-mode socket that is not checking the relay list.
  // sendReleaseRequest itself does nothing while no relay address is known.
  if (natMessages_ && relayMode_ && !relayListCheck_) sendReleaseRequest();
  // A closed socket runs no more passes: they could only fail to send and
  // report results to an owner that has finished with it.
  thread_->Clear(this);
  return socket_->Close();
}

bool AsyncUdpNatSocket::GetChannelId(uint32_t* out) const {
  if (!IsValidChannel(channelId_)) return false;
  *out = channelId_;
  return true;
}

bool AsyncUdpNatSocket::IsValidChannel(uint32_t channel) { return IsValidRelayChannel(channel); }

// ---- receive path ----

void AsyncUdpNatSocket::OnReadEvent(AsyncUdpSocket* socket) {
  // Each datagram is read and handled on its own, in arrival order; a few
  // are taken per event so a media stream does not pay one queued event per
  // datagram, and other work still gets its turn between batches.
  for (int i = 0; i < kDatagramsPerEvent && socket->fd() >= 0; ++i) {
    // A false result means nothing is left to read, which ends the batch early; a socket closed
    // during the batch (fd < 0) also stops the loop.
    if (!ReadOne(socket)) return;
  }
}

// Reads one datagram into the shared buffer_. Returns false only on a would-block error; any other
// error drops that datagram and returns true, so the batch goes on.
bool AsyncUdpNatSocket::ReadOne(AsyncUdpSocket* socket) {
  SocketAddress from;
  const int n = socket->RecvFrom(buffer_.data(), buffer_.size(), &from);
  if (n < 0) {
    if (IsBlockingError(socket->GetError())) return false;
    TAVRIN_LOG(LS_INFO) << "AsyncUdpNatSocket[" << socket->GetRemoteAddress().ToString() << "] "
                        << "receive failed with error " << socket->GetError();
    return true;  // a dropped datagram or a reported ICMP error: read on
  }
  const size_t size = static_cast<size_t>(n);
  // With NAT messages on, TURN is tested before STUN. A datagram matching neither, or any datagram
  // when NAT messages are off, goes to the owner as application data.
  if (natMessages_) {
    if (IsTurnPacket(buffer_.data(), size)) {
      handleTurnMessage(buffer_.data(), size, from);
      return true;
    }
    if (IsStunPacket(buffer_.data(), size)) {
      handleStunMessage(buffer_.data(), size, from);
      return true;
    }
  }
  SignalReadPacket(this, reinterpret_cast<const char*>(buffer_.data()), size, from, PacketTime());
  return true;
}

// A datagram that fails to decode is dropped without a log line.
void AsyncUdpNatSocket::handleStunMessage(const uint8_t* data, size_t size, const SocketAddress& from) {
  StunMessage message;
  if (!message.Decode(data, size)) return;
  switch (message.type()) {
    case kStunBindingRequest:
      answerBindingRequest(message, from);
      break;
    case kStunBindingResponse:
      handleBindingResponse(message, from);
      break;
    default:  // binding error answers and the shared-secret family: no action
      break;
  }
}

bool AsyncUdpNatSocket::isKnownCandidate(const SocketAddress& address) const {
  // No candidates are known until CheckNetConnectivity has stored them, so before that every
  // redirect is refused.
  if (remote_ == nullptr) return false;
  return std::find(remote_->begin(), remote_->end(), address) != remote_->end();
}

void AsyncUdpNatSocket::answerBindingRequest(const StunMessage& request, const SocketAddress& from) {
  // Under forceRelay, only the relay's own binding requests are answered.
  if (forceRelay && from != relayAddr_) {
    TAVRIN_LOG(LS_INFO) << "forceRelay, drop stun request from non relayAddr:" << from.ToString();
    return;
  }
  StunMessage answer;
  answer.setType(kStunBindingResponse);
  answer.setTransactionId(request.transactionId());
  answer.setCookie(request.cookie());
  // The mapped address is the address the request came from, as seen here; the answer echoes the
  // request's id, cookie and XOR form.
  answer.setMappedAddress(from);
  answer.setXorOnly(request.xorOnly());
  SocketAddress to = from;
  SocketAddress redirect;
  if (request.getResponseAddress(&redirect)) {
    // Sending the answer wherever a datagram asks would make this socket a
    // reflector; only the peer's own candidates may be named.
    if (responseRedirect_ && isKnownCandidate(redirect)) {
      answer.setReflectedFrom(GetLocalAddress());
      to = redirect;
    } else {
      NAT_LOG_SAMPLED(LS_INFO, redirectIgnoredLog, "handleStunMessage") << "ignore RESPONSE-ADDRESS " << redirect.ToString() << " from "
                                            << from.ToString();
    }
  }
  sendNatMessage(answer, to);
}

SocketAddress AsyncUdpNatSocket::sourceAddress(const StunMessage& message, const SocketAddress& from,
                                               bool replacePrivate) const {
  SocketAddress source;
  // The SOURCE-ADDRESS attribute is preferred over the packet's sender. With replacePrivate, a
  // private attribute value falls back to the sender; the TURN path passes false and keeps it.
  if (!message.getSourceAddress(&source)) return from;
  if (replacePrivate && source.IsPrivateIP()) return from;
  // A source that differs from the sender is still returned; it is only logged, sampled.
  if (source != from) {
    TAVRIN_LOG_SAMPLED(LS_INFO, sourceMismatchLog) << (replacePrivate ? "rtc::AsyncUdpNatSocket::handleStunMessage: "
                                           : "rtc::AsyncUdpNatSocket::handleTurnMessage: ")
                        << "source addr:" << source.ToString()
                        << " not match received addr, router SNAT on LAN interface detected";
  }
  return source;
}

void AsyncUdpNatSocket::handleBindingResponse(const StunMessage& response, const SocketAddress& from) {
  // Once slot 0 has been answered, every later binding response is ignored, relay list answers
  // included.
  if (answered_[0]) return;
  int slot = -1;
  for (int i = 0; i < 3; ++i) {
    // A slot that never sent has no id: an all-zero id matches nothing.
    if (!IsZero(slots_[i]) && response.transactionId() == slots_[i]) {
      // The slot is found by transaction id alone: 0, 1 or 2, in the order the check numbers its
      // candidates.
      slot = i;
      break;
    }
  }
  if (slot < 0) {
    NAT_LOG_SAMPLED(LS_ERROR, unknownBindResponseLog, "handleStunMessage") << "invalid MSG_STUN_BIND_RESPONSE";
    return;
  }
  SocketAddress mapped;
  if (!response.getMappedAddress(&mapped)) {
    NAT_LOG_SAMPLED(LS_ERROR, noMappedAddressLog, "handleStunMessage")
        << "MSG_STUN_BIND_RESPONSE getMappedAddress() failed";
    return;
  }
  const SocketAddress source = sourceAddress(response, from, true);
  SignalLocalAddrReady(this, source, mapped, slot);
  // answered_ is marked only during the connectivity check; SetRelayList turns checking_ off, so
  // relay list answers leave it alone.
  if (checking_) answered_[slot] = true;
  // An answer on slot 0 ends the check at once: the pending timer is cleared and completion is
  // reported with result 0.
  if (slot == 0) {
    thread_->Clear(this, CHECK_NET_CONNECTIVITY_TIMEOUT);
    SignalCheckNetComplete(this, 0);
  }
  // The pair is located by the sender's IP and port, at index r × ports + j. For example, with 3
  // ports, relay 1 on port index 2 is index 1×3+2 = 5.
  if (relayListCheck_ && !relayCheckFinished_) {
    const size_t ports = tables_->relayPortList.size();
    std::vector<int32_t>& result = tables_->relayCheckResult;
    for (size_t r = 0; r < tables_->relayIPList.size(); ++r) {
      if (tables_->relayIPList[r] != from.ipaddr()) continue;
      for (size_t j = 0; j < ports; ++j) {
        if (tables_->relayPortList[j] == from.port() && r * ports + j < result.size()) result[r * ports + j] = 1;
      }
    }
    // When every pair has answered, the last answer ends the check instead of waiting for the
    // timer.
    if (std::all_of(result.begin(), result.end(), [](int32_t v) { return v != 0; })) {
      thread_->Clear(this, RELAY_LIST_CHECK_TIMEOUT);
      finishRelayCheck();
    }
  }
}

void AsyncUdpNatSocket::handleTurnMessage(const uint8_t* data, size_t size, const SocketAddress& from) {
  TurnMessage message;
  if (!message.Decode(data, size)) return;
  int code = 0;
  std::string reason;
  const bool hasError = message.getErrorCode(&code, &reason);
  // Logged before its sender is known to be the relay asked: any sender
  // can cause it.
  if (hasError) NAT_LOG_SAMPLED(LS_ERROR, turnErrorLog, "handleTurnMessage") << "err:" << code << "," << reason;
  // Requests of the four listed kinds get a 600 error answer. Its type is the request's type plus
  // kNatAnswerOffset, and it echoes the request's id and cookie.
  switch (message.type()) {
    case kTurnAllocateRequest:
    case kTurnChannelRequest:
    case kTurnBindRequest:
    case kTurnRequest000C: {
      // This side serves no relay requests.
      TurnMessage answer;
      answer.setType(static_cast<uint16_t>(message.type() + kNatAnswerOffset));
      answer.setTransactionId(message.transactionId());
      answer.setCookie(message.cookie());
      answer.setErrorCode(600, "Global error");
      sendNatMessage(answer, from);
      break;
    }
    case kTurnChannelResponse:
      handleChannelResponse(message, from, data, size);
      break;
    case kTurnBindResponse:
      handleBindAnswer(hasError, reason, from);
      break;
    default:
      break;
  }
  // Only the asked relay's refusal of the channel request starts a new
  // transaction: anyone else's error would make the coming grant fail the
  // id check, pass after pass, until the call gave up.
  if (hasError && answersChannelRequest(message, from)) {
    NAT_LOG(LS_INFO, "handleTurnMessage") << "reset transaction";
    // A zeroed slot 2 makes the next sendChannelRequest draw a new id, and handleChannelResponse
    // ignores answers while it is zero.
    slots_[2].fill(0);
  }
}

// True only while a channel request is outstanding, its id matches, and the sender is one of the
// addresses that request was sent to.
bool AsyncUdpNatSocket::answersChannelRequest(const StunMessage& answer, const SocketAddress& from) const {
  return !IsZero(slots_[2]) && answer.transactionId() == slots_[2] &&
         std::find(channelRequestTargets_.begin(), channelRequestTargets_.end(), from) !=
             channelRequestTargets_.end();
}

// Bind requests carry an all-zero id, so nothing in an answer ties it to a
// request: only the granting relay's answer to a request still waiting
// counts, and only the first.
void AsyncUdpNatSocket::handleBindAnswer(bool refused, const std::string& reason, const SocketAddress& from) {
  // Answers from anyone but the granted relay, or from anywhere before a relay is known, are
  // dropped; only refusals are logged.
  if (relayAddr_.IsNil() || from != relayAddr_) {
    if (refused) {
      NAT_LOG_SAMPLED(LS_INFO, foreignBindAnswerLog, "handleTurnMessage")
          << "ignore bind answer from non relayAddr:" << from.ToString();
    }
    return;
  }
  // A second answer, or one 5000 ms or more after the request, is dropped. For example, a request
  // sent at 1000 ms and answered at 7000 ms is 6000 ms late. The pending flag is cleared either
  // way.
  if (!bindPending_ || TimeMillis() - bindSentMs_ >= kBindAnswerWindowMs) {
    bindPending_ = false;
    if (refused) {
      NAT_LOG_SAMPLED(LS_INFO, lateBindAnswerLog, "handleTurnMessage")
          << "ignore bind answer without a bind request from:" << from.ToString();
    }
    return;
  }
  bindPending_ = false;
  // An accepting answer just ends the wait; only a refusal is reported to the owner.
  if (!refused) return;
  NAT_LOG(LS_ERROR, "handleTurnMessage") << "bind failed with error:" << reason;
  SignalRelayFailed(this, kBindRefused);
}

void AsyncUdpNatSocket::handleChannelResponse(const StunMessage& response, const SocketAddress& from,
                                              const uint8_t* data, size_t size) {
  // Answers are ignored once a valid channel is held, while no request is outstanding, or when the
  // id does not match.
  if (IsValidChannel(channelId_) || IsZero(slots_[2]) || response.transactionId() != slots_[2]) return;
  if (!answersChannelRequest(response, from)) {
    NAT_LOG_SAMPLED(LS_INFO, foreignChannelAnswerLog, "handleTurnMessage") << "ignore channel answer from:"
                                                                           << from.ToString();
    return;
  }
  uint32_t channel = 0;
  if (!response.getChannelNumber(&channel)) {
    NAT_LOG(LS_ERROR, "handleTurnMessage") << "failed to get channel id, msg from:" << from.ToString();
    NAT_LOG(LS_INFO, "dumpStr") << dumpStr(data, size);
    return;
  }
  // The number is stored before it is checked. An invalid one leaves IsValidChannel false, so a
  // later grant is still taken.
  channelId_ = channel;
  if (!IsValidChannel(channel)) {
    NAT_LOG(LS_ERROR, "handleTurnMessage") << "recieved invalid channel id:" << channel
                                           << ", msg from:" << from.ToString();
    return;
  }
  const SocketAddress source = sourceAddress(response, from, false);
  SocketAddress mapped;
  if (!response.getMappedAddress(&mapped)) {
    NAT_LOG(LS_ERROR, "handleTurnMessage") << "failed to get stun addr";
    SignalRelayFailed(this, kGrantWithoutMappedAddress);
    return;
  }
  // Reports the mapped address as slot 1. Then the granting relay becomes relayAddr_ and is
  // reported as slot 2, with the relay address standing in for both addresses.
  SignalLocalAddrReady(this, source, mapped, 1);
  relayAddr_ = source;
  SignalLocalAddrReady(this, source, source, 2);
  // The channel is held, so the retry timer stops.
  thread_->Clear(this, REQUEST_CHANNEL_TIMEOUT);
}

// ---- the connectivity check ----

void AsyncUdpNatSocket::CheckNetConnectivity(const NatCandidates* candidates) {
  // The first call must supply candidates. Later calls may pass null, and the stored ones are used
  // again.
  if (candidates == nullptr && remote_ == nullptr) {
    NAT_LOG(LS_ERROR, "CheckNetConnectivity") << "remote addrs is NULL";
    return;
  }
  // remote_ keeps the first candidates for redirect checks, even when a later call probes
  // different ones.
  if (remote_ == nullptr) remote_ = candidates;
  const NatCandidates& probe = candidates != nullptr ? *candidates : *remote_;
  checking_ = true;
  // forceRelay probes only slot 2, and relay mode only slots 0 and 1. With both set, the range is
  // empty and only the timer is posted.
  const int first = forceRelay ? 2 : 0;
  const int last = relayMode_ ? 1 : 2;
  for (int i = first; i <= last; ++i) {
    if (!answered_[i]) sendStunRequest(probe[i], i);
  }
  // One timer per socket: a repeated call restarts the wait instead of
  // running a second chain of passes beside the first.
  thread_->Clear(this, CHECK_NET_CONNECTIVITY_TIMEOUT);
  // Each call is one pass; OnMessage decides at the timer whether to run another or to finish.
  thread_->PostDelayed(kCheckIntervalMs, this, CHECK_NET_CONNECTIVITY_TIMEOUT);
  ++checkCount_;
}

bool AsyncUdpNatSocket::sendStunRequest(const SocketAddress& address, int slot) {
  if (slot < 0 || slot >= 3) {
    NAT_LOG(LS_ERROR, "sendStunRequest") << "invalid type: " << slot;
    return false;
  }
  StunMessage request;
  request.setType(kStunBindingRequest);
  // The id is drawn once per slot and then reused on every pass, so an answer to an earlier pass
  // still matches.
  if (IsZero(slots_[slot])) {
    request.setRandomTransactionId();
    slots_[slot] = request.transactionId();
  }
  request.setTransactionId(slots_[slot]);
  return sendNatMessage(request, address);
}

// ---- the relay list check ----

void AsyncUdpNatSocket::SetRelayList(const std::vector<uint16_t>& ports) {
  // checking_ is turned off so relay answers do not mark answered_. The result table is sized as
  // IPs × ports and zeroed before the port list is stored. All relay probes share slot 1's id.
  checking_ = false;
  relayListCheck_ = true;
  relayCheckFinished_ = false;
  tables_->relayCheckResult.assign(ports.size() * tables_->relayIPList.size(), 0);
  tables_->relayPortList = ports;
  checkRelayList();
}

void AsyncUdpNatSocket::checkRelayList() {
  const size_t ports = tables_->relayPortList.size();
  size_t asked = 0;
  for (size_t r = 0; r < tables_->relayIPList.size(); ++r) {
    for (size_t j = 0; j < ports; ++j) {
      const size_t index = r * ports + j;
      // Pairs that have already answered are not asked again; an index beyond the table is always
      // asked.
      if (index < tables_->relayCheckResult.size() && tables_->relayCheckResult[index] != 0) continue;
      sendStunRequest(SocketAddress(tables_->relayIPList[r], tables_->relayPortList[j]), 1);
      ++asked;
    }
  }
  ++relayCheckCount_;
  // The timer is reposted only when something was asked. When every pair has answered,
  // handleBindingResponse has already ended the check.
  if (asked > 0) {
    thread_->PostDelayed(kCheckIntervalMs, this, RELAY_LIST_CHECK_TIMEOUT);
  } else if (tables_->PairCount() == 0) {
    finishRelayCheck();  // nothing to ask: no answer will ever end the check
  }
}

// Both the last answer and the final timer pass can end the check; the flag makes sure the signal
// fires only once.
void AsyncUdpNatSocket::finishRelayCheck() {
  if (relayCheckFinished_) return;
  relayCheckFinished_ = true;
  SignalRelayCheckFinished(this, &tables_->relayCheckResult);
}

// ---- the channel request ----

bool AsyncUdpNatSocket::relayPairAnswered(size_t respondedIndex, size_t portIndex, bool withPeerMask) const {
  // Maps a responded-relay index to that relay's position in relayIPList, then to index position ×
  // ports + portIndex in the result table.
  const auto& ips = tables_->relayIPList;
  const auto it = std::find(ips.begin(), ips.end(), tables_->respondedRelayList[respondedIndex]);
  if (it == ips.end()) {
    NAT_LOG(LS_ERROR, "IsRelayUsable") << "this should not happen, can't find idx:" << respondedIndex
                                       << " in relayIPList";
    return false;
  }
  const size_t pairs = tables_->PairCount();
  if (tables_->relayCheckResult.size() != pairs) {
    NAT_LOG(LS_ERROR, "IsRelayUsable") << "invalid relayCheckResult size:" << tables_->relayCheckResult.size();
    return false;
  }
  const size_t index = static_cast<size_t>(it - ips.begin()) * tables_->relayPortList.size() + portIndex;
  const bool answered = tables_->relayCheckResult[index] != 0;
  // Without the peer mask, the local check result decides alone.
  if (!withPeerMask) return answered;
  // A mask of the wrong size is logged, and the local result is used instead.
  if (peerRelayMaskBit.size() != pairs) {
    NAT_LOG(LS_ERROR, "IsRelayUsable") << "invalid peerRelayMaskBit size:" << peerRelayMaskBit.size();
    return answered;
  }
  return answered && peerRelayMaskBit[index] != 0;
}

bool AsyncUdpNatSocket::IsRelayUsable(size_t respondedIndex, size_t portIndex) const {
  return relayPairAnswered(respondedIndex, portIndex, true);
}

bool AsyncUdpNatSocket::IsRelayChecked(size_t respondedIndex, size_t portIndex) const {
  return relayPairAnswered(respondedIndex, portIndex, false);
}

// For each responded relay, up to `ports` random port draws (with repeats) look for a pair both
// sides can use, and the first hit gets a request. When no pair is usable, the fallback sends to
// each relay's first locally checked port, and always to the first IP and first port. Every pass
// is counted and reposted; OnMessage ends the retries.
void AsyncUdpNatSocket::RequestChannel() {
  const NatRelayTables& t = *tables_;
  if (t.relayIPList.empty()) {
    NAT_LOG(LS_ERROR, "RequestChannel") << "relayIPList is null";
    // Counted like any pass, so the request gives up after ten of them.
    ++channelRequestCount_;
    thread_->PostDelayed(kChannelIntervalMs, this, REQUEST_CHANNEL_TIMEOUT);
    return;
  }
  const size_t ports = t.relayPortList.size();
  size_t sent = 0;
  for (size_t i = 0; i < t.respondedRelayList.size() && sent < kMaxChannelRequestsPerPass; ++i) {
    for (size_t tries = 0; tries < ports; ++tries) {
      // Draws can repeat, so a usable port can be missed in a pass even when one exists.
      const size_t k = CreateRandomBelow(static_cast<uint32_t>(ports));
      if (!IsRelayUsable(i, k)) continue;
      const SocketAddress to(t.respondedRelayList[i], t.relayPortList[k]);
      TAVRIN_LOG(LS_INFO) << "send channel request to:" << to.ToString();
      sendChannelRequest(to);
      ++sent;
      break;
    }
  }
  if (sent == 0) {
    NAT_LOG(LS_ERROR, "RequestChannel") << "none relay can be used,use local relay result";
    for (size_t i = 0; i < t.respondedRelayList.size() && sent < kMaxChannelRequestsPerPass; ++i) {
      for (size_t k = 0; k < ports; ++k) {
        if (!IsRelayChecked(i, k)) continue;
        sendChannelRequest(SocketAddress(t.respondedRelayList[i], t.relayPortList[k]));
        ++sent;
        break;
      }
    }
    // Sent whenever the port list is not empty, even if this pair already got a request in the
    // loop above.
    if (ports > 0) sendChannelRequest(SocketAddress(t.relayIPList[0], t.relayPortList[0]));
  }
  ++channelRequestCount_;
  thread_->PostDelayed(kChannelIntervalMs, this, REQUEST_CHANNEL_TIMEOUT);
}

bool AsyncUdpNatSocket::sendChannelRequest(const SocketAddress& address) {
  TurnMessage request;
  request.setType(kTurnChannelRequest);
  // Every relay asked shares slot 2's id, across passes too, until a refusal from an asked relay
  // resets it.
  if (IsZero(slots_[2])) {
    request.setRandomTransactionId();
    slots_[2] = request.transactionId();
  }
  request.setTransactionId(slots_[2]);
  // The allocation id is derived from the transaction id and kept for later bind and release
  // requests.
  request.setAllocationIdFromTransactionId();
  request.getAllocationId(&allocationId_);
  // Each destination is remembered once, so answersChannelRequest can check who was asked; past
  // kMaxChannelTargets, new ones go unremembered.
  if (std::find(channelRequestTargets_.begin(), channelRequestTargets_.end(), address) ==
          channelRequestTargets_.end() &&
      channelRequestTargets_.size() < kMaxChannelTargets) {
    channelRequestTargets_.push_back(address);
  }
  return sendNatMessage(request, address);
}

// Uses the channel and allocation id from the grant, sent to relayAddr_. The time recorded here
// starts the 5 s answer window.
void AsyncUdpNatSocket::sendBindRequest(const SocketAddress& peerAddress) {
  TurnMessage request;
  request.setType(kTurnBindRequest);
  request.setChannelNumber(channelId_);
  request.setPeerAddress(peerAddress);
  request.setAllocationId(allocationId_);
  // Set before sending, so an answer counts even if it arrives before TimeMillis is read again.
  bindPending_ = true;
  bindSentMs_ = TimeMillis();
  sendNatMessage(request, relayAddr_);
}

void AsyncUdpNatSocket::sendReleaseRequest() {
  if (relayAddr_.IsNil()) return;
  TurnMessage request;
  request.setType(kTurnReleaseRequest);
  request.setAllocationId(allocationId_);
  sendNatMessage(request, relayAddr_);
}

// Encodes into a stack buffer and sends it. A send result below 1, zero bytes included, counts as
// failure, and the false return reports it to the caller.
bool AsyncUdpNatSocket::sendNatMessage(StunMessage& message, const SocketAddress& address) {
  uint8_t buffer[kEncodeBufferSize];
  size_t length = 0;
  if (!message.Encode(buffer, sizeof(buffer), &length)) {
    NAT_LOG(LS_ERROR, "sendNatMessage") << "encode msg failed";
    return false;
  }
  if (socket_->SendTo(buffer, length, address) < 1) {
    NAT_LOG(LS_ERROR, "sendNatMessage") << "send nat msg failed to:" << address.ToString();
    return false;
  }
  return true;
}

std::string AsyncUdpNatSocket::dumpStr(const uint8_t* data, size_t length) {
  // A refused datagram can be 64 KiB; its first bytes say enough.
  const size_t shown = std::min(length, kDumpLimit);
  std::string text = "buff[" + std::to_string(length) + "]:\n";
  char hex[4];
  for (size_t i = 0; i < shown; ++i) {
    // Sixteen bytes per line, each shown as "xx " (hex[4] holds two digits, the space and the
    // terminator). For example, 40 bytes give lines of 16, 16 and 8.
    if (i != 0 && i % 16 == 0) text += '\n';
    std::snprintf(hex, sizeof(hex), "%02x ", data[i]);
    text += hex;
  }
  text += '\n';
  return text;
}

// ---- timers ----

void AsyncUdpNatSocket::OnMessage(Message* msg) {
  // Each timer id belongs to one of the three loops; each case either runs another pass or ends
  // its loop with a signal.
  switch (msg->message_id) {
    case CHECK_NET_CONNECTIVITY_TIMEOUT:
      NAT_LOG(LS_INFO, "OnMessage") << "CHECK_NET_CONNECTIVITY_TIMEOUT, this = " << this;
      // Another pass runs only while neither slot 0 nor slot 1 has answered and passes remain.
      if (natMessages_ && !answered_[0] && !answered_[1] && checkCount_ < kMaxPasses) {
        CheckNetConnectivity(nullptr);
      } else {
        // The result is 0 when slot 0 answered, 1 when slot 1 answered, and 2 when neither did.
        SignalCheckNetComplete(this, answered_[0] ? 0 : answered_[1] ? 1 : 2);
      }
      break;
    case REQUEST_CHANNEL_TIMEOUT:
      NAT_LOG(LS_INFO, "OnMessage") << "REQUEST_CHANNEL_TIMEOUT, this = " << this;
      // The loop stops without a signal once a channel is held, or when this socket is not a
      // relay-mode NAT socket.
      if (!natMessages_ || !relayMode_ || IsValidChannel(channelId_)) break;
      if (channelRequestCount_ >= kMaxPasses) {
        SignalRelayFailed(this, kChannelRequestGaveUp);
      } else {
        RequestChannel();
      }
      break;
    case RELAY_LIST_CHECK_TIMEOUT:
      NAT_LOG(LS_INFO, "OnMessage") << "RELAY_LIST_CHECK_TIMEOUT, this = " << this;
      // Retries ask only the pairs still unanswered. After the last pass, the check finishes with
      // whatever results it has.
      if (relayCheckCount_ < kMaxPasses) {
        checkRelayList();
      } else {
        finishRelayCheck();
      }
      break;
    default:
      break;
  }
}

}  // namespace tavrin::rtc
