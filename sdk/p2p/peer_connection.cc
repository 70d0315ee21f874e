/*
 * Carries one call's media over a NAT-aware UDP socket, or, when built from a NatCheckObserver,
 * runs the shared NAT detection and UPnP mapping whose relay tables later calls reuse.
 * CreateRtpSocket binds the socket and picks the path: a fixed or direct peer, a relay channel, or
 * candidate checking. The socket reports local addresses and check results by net type 0 to 2,
 * where lower is better. These reach the observer through either the localAddrs_ path or the
 * fast-P2P localSdp_ path. Peer messages fill remoteAddrs_ and bestNetType_, which choose
 * rtpDestAddr_. The signalling address and the relay lists are process-wide and guarded by
 * gClassWideMutex.
 */
#include "sdk/p2p/peer_connection.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include <msgpack/object.hpp>

#include "base/async_socket.h"
#include "base/crypto_random.h"
#include "base/log_sampler.h"
#include "base/logging.h"
#include "base/thread.h"
#include "sdk/msg/msg_convert.h"
#include "sdk/p2p/nat_detector.h"
#include "sdk/p2p/upnpc.h"

namespace tavrin {
namespace {

// Once the socket has made this many check passes, the call reports failure 1 instead of checking
// again.
constexpr int kMaxCheckPasses = 10;

// Process-wide: the signalling connection's local address and the relay
// servers the cloud announced.
std::mutex gClassWideMutex;
// Set by SetLocalAddr; serves as the type-0 (LAN) candidate whenever the socket has not reported
// one.
rtc::SocketAddress gLocalAddr;
// Holds one slot per configured relay, including unparseable ones, so its indexes match the relay
// mask layout.
std::vector<rtc::IPAddress> gRelayAddrs;
std::vector<uint16_t> gRelayPorts;

// CreateRandomBelow(1000) yields 0 to 999, so ports fall in 1025 to 2024.
uint16_t RandomCallPort() { return static_cast<uint16_t>(rtc::CreateRandomBelow(1000) + 1025); }

rtc::SocketAddress FromRecord(const MsgAddrRecord& r) {
  uint16_t port = 0;
  if (!PortFromWire(r.port, &port)) return rtc::SocketAddress();
  const uint32_t ip = AddrFromWire(r.addr);
  if (ip == 0 && port == 0) return rtc::SocketAddress();
  return rtc::SocketAddress(ip, port);
}

rtc::SocketAddress FromSdp(const MsgSdpEntry& e) {
  uint32_t ip = 0;
  uint16_t port = 0;
  if (!ParseSdpEntry(e, &ip, &port)) return rtc::SocketAddress();
  return rtc::SocketAddress(ip, port);
}

// False for negative or out-of-range types and for entries that parse to nil.
bool SdpPresent(const MsgSdpRecord& sdp, int t) {
  return t >= 0 && static_cast<size_t>(t) < sdp.entries.size() && !FromSdp(sdp.entries[t]).IsNil();
}

}  // namespace

// The tables are not owned; calls share them with the network-check instance that filled them.
PeerConnection::PeerConnection(const PeerConfig& config, rtc::Thread* thread, rtc::NatRelayTables* tables)
    : thread_(thread), config_(config), localPort_(config.localPort), tables_(tables) {
  relayMask_.assign(config.relayMask.begin(), config.relayMask.end());
}

// The network-check instance owns its tables and has no call config.
PeerConnection::PeerConnection(NatCheckObserver* observer, rtc::Thread* thread)
    : thread_(thread),
      natObserver_(observer),
      ownTables_(std::make_unique<rtc::NatRelayTables>()),
      tables_(ownTables_.get()) {}

// Clearing drops queued sends and retries addressed to this object before it is freed. Signal
// connections are cut before the workers are torn down.
PeerConnection::~PeerConnection() {
  thread_->Clear(this);
  DisconnectAll();
  if (upnp_) upnp_->Stop();
  natDetector_.reset();
  socket_.reset();
}

void PeerConnection::SetLocalAddr(const rtc::SocketAddress& address) {
  std::lock_guard<std::mutex> lock(gClassWideMutex);
  gLocalAddr = address;
}

rtc::SocketAddress PeerConnection::GetLocalAddr() {
  std::lock_guard<std::mutex> lock(gClassWideMutex);
  return gLocalAddr;
}

// A name or a non-IPv4 entry keeps its position with a nil address. Running detectors see the new
// list only after UpdateRelayList.
void PeerConnection::SetRelayList(const std::vector<std::string>& relays, const std::vector<uint16_t>& ports) {
  std::vector<rtc::IPAddress> addrs;
  for (const std::string& r : relays) {
    rtc::IPAddress ip;
    // A name is not looked up: its place stays, with an address never used.
    if (!rtc::IPFromString(r, &ip) || ip.family() != AF_INET) ip = rtc::IPAddress();
    addrs.push_back(ip);
  }
  std::lock_guard<std::mutex> lock(gClassWideMutex);
  gRelayAddrs = std::move(addrs);
  gRelayPorts = ports;
}

// The mask is laid out relay by relay, with one value per port. With 2 relays and 3 ports, mask[4]
// is relay 1, port 1, at index 1*3+1. Any other size gives an empty string.
std::string PeerConnection::FormatRelayMask(const std::vector<int>& mask) {
  std::vector<rtc::IPAddress> relays;
  std::vector<uint16_t> ports;
  {
    std::lock_guard<std::mutex> lock(gClassWideMutex);
    relays = gRelayAddrs;
    ports = gRelayPorts;
  }
  if (mask.size() != relays.size() * ports.size()) {
    TAVRIN_LOG(LS_INFO) << "PeerConnection|" << "mask size not match:" << mask.size();
    return {};
  }
  std::string out;
  char field[16];
  for (uint16_t p : ports) {
    std::snprintf(field, sizeof field, "%5u ", static_cast<unsigned>(p));
    out += field;
  }
  out += "\n";
  for (size_t i = 0; i < relays.size(); ++i) {
    out += relays[i].ToString();
    out += "\t";
    for (size_t j = 0; j < ports.size(); ++j) {
      std::snprintf(field, sizeof field, "%5d ", mask[i * ports.size() + j]);
      out += field;
    }
    out += "\n";
  }
  return out;
}

// 0 when no socket exists yet.
uint16_t PeerConnection::GetLocalPort() const { return socket_ ? socket_->GetLocalAddress().port() : 0; }

rtc::SocketAddress PeerConnection::rtpDestAddr() const { return rtpDestAddr_; }

// hasDest_ lets SendMediaByChannel test for a destination without copying the address.
void PeerConnection::SetDest(const rtc::SocketAddress& address) {
  rtpDestAddr_ = address;
  hasDest_ = !address.IsNil();
}

// From now on, OnReadPacket relays traffic between the peer and this address instead of handing
// media to the observer.
void PeerConnection::SetForwardAddr(const std::string& ip, uint16_t port) {
  forwardEnabled_ = true;
  forwardAddr_ = rtc::SocketAddress(ip, port);
}

// An unparseable or wildcard address becomes nil, and a direct call then accepts datagrams from no
// source.
void PeerConnection::SetDeviceLanAddr(const std::string& ip) {
  rtc::IPAddress address;
  if (!rtc::IPFromString(ip, &address) || rtc::IPIsAny(address)) address = rtc::IPAddress();
  deviceLanIp_ = address;
}

// remoteFixed_ makes CreateRtpSocket go straight to CONNECTED without any check.
void PeerConnection::SetRemoteAddr(const std::string& ip, uint16_t port) {
  SetDest(rtc::SocketAddress(ip, port));
  remoteFixed_ = true;
}

// Tries the configured port first, or a random one when it is 0, then kMaxBindAttempts fresh
// random ports. localPort_ ends up holding the port that was bound.
bool PeerConnection::BindRandomPort() {
  if (localPort_ == 0) localPort_ = RandomCallPort();
  if (socket_->Bind(rtc::SocketAddress("0.0.0.0", localPort_)) == 0) {
    TAVRIN_LOG(LS_INFO) << "PeerConnection|" << "bind to port " << localPort_;
    return true;
  }
  for (int i = 0; i < kMaxBindAttempts; ++i) {
    const uint16_t port = RandomCallPort();
    if (socket_->Bind(rtc::SocketAddress("0.0.0.0", port)) == 0) {
      localPort_ = port;
      TAVRIN_LOG(LS_INFO) << "PeerConnection|" << "bind to port " << port;
      return true;
    }
  }
  TAVRIN_LOG(LS_ERROR) << "PeerConnection|" << "no free port after " << kMaxBindAttempts << " attempts";
  return false;
}

// Replaces any earlier socket; a create or bind failure reports code 0 and leaves the state as it
// was. The fastp2p setting decides which address and check handlers are connected. Afterwards a
// fixed or direct peer is ready at once. A relay call waits in SOCKET_CREATED for its channel and
// addresses. Any other call starts checking the remote candidates that the setup delivered.
void PeerConnection::CreateRtpSocket() {
  std::unique_ptr<rtc::AsyncUdpNatSocket> s = rtc::AsyncUdpNatSocket::Create(thread_, true, config_.relay, tables_);
  if (!s) {
    TAVRIN_LOG(LS_ERROR) << "PeerConnection|" << "AsyncUdpNatSocket::Create()() for rtp socket failed";
    TAVRIN_LOG(LS_ERROR) << "PeerConnection|" << "CreateRtpSocket() for rtp_socket FAILED";
    ReportFailure(0);
    return;
  }
  if (s->SetOption(rtc::SocketOption::kRcvBuf, kSocketBufferSize) != 0) {
    TAVRIN_LOG(LS_ERROR) << "PeerConnection|" << "failed to set RCVBUF";
  }
  if (s->SetOption(rtc::SocketOption::kSndBuf, kSocketBufferSize) != 0) {
    TAVRIN_LOG(LS_ERROR) << "PeerConnection|" << "failed to set SNDBUF";
  }
  // The old socket is closed before it is released.
  if (socket_) socket_->Close();
  // The old socket is never inside a signal here: CreateRtpSocket is called
  // by the owner, not from a socket slot.
  socket_ = std::move(s);
  // On failure, socket_ stays set but closed.
  if (!BindRandomPort()) {
    socket_->Close();
    ReportFailure(0);
    return;
  }
  if (config_.fastp2p) {
    socket_->SignalLocalAddrReady.Connect(this, &PeerConnection::OnFastP2PLocalAddrReady);
    socket_->SignalCheckNetComplete.Connect(this, &PeerConnection::OnFastP2PCheckNetComplete);
  } else {
    socket_->SignalLocalAddrReady.Connect(this, &PeerConnection::OnLocalAddrReady);
    socket_->SignalCheckNetComplete.Connect(this, &PeerConnection::OnCheckNetComplete);
  }
  socket_->SignalRelayFailed.Connect(this, &PeerConnection::OnRelayFailed);
  socket_->SignalReadPacket.Connect(this, &PeerConnection::OnReadPacket);
  socket_->forceRelay = config_.forceRelay;
  socket_->peerRelayMaskBit.assign(config_.relayMask.begin(), config_.relayMask.end());

  if (remoteFixed_ || config_.direct) {
    state_ = CONNECTED;
    if (observer_) observer_->OnTransportReady(this);
  } else if (config_.relay) {
    state_ = SOCKET_CREATED;
    socket_->RequestChannel();
  } else {
    state_ = CHECKING;
    StartPeerCheck();
  }
}

// Only runs while the best type is 2, as the setup handlers and a type-2 peer report set it. A
// relay call first sends a bind request to the peer's type-2 candidate.
void PeerConnection::StartPeerCheck() {
  if (bestNetType_ != 2) {
    TAVRIN_LOG(LS_ERROR) << "PeerConnection|" << "no need to check peer, current bestNetType:" << bestNetType_;
    return;
  }
  if (!socket_) return;
  if (config_.relay) socket_->sendBindRequest(remoteAddrs_[2]);
  socket_->CheckNetConnectivity(&remoteAddrs_);
}

// Only the low 16 bits fit the record's channel field.
void PeerConnection::StampChannel() {
  for (LocalAddrEntry& e : localAddrs_) {
    for (LocalAddrRecord& r : e) r.channel = static_cast<uint16_t>(channel_ & 0xFFFF);
  }
}

// Ignores reports from a replaced socket and types outside 0 to 2, and stores only the first
// record of each entry. A non-relay call just stores the address. A relay call waits for both
// types 1 and 2, then fetches a channel if it lacks one and fills the LAN entry from gLocalAddr
// and the socket's own port. The first complete report in SOCKET_CREATED aims media at the call's
// own type-2 address and raises OnAddrReady once.
void PeerConnection::OnLocalAddrReady(rtc::AsyncUdpNatSocket* s, const rtc::SocketAddress&,
                                      const rtc::SocketAddress& address, int t) {
  if (!socket_ || s != socket_.get() || t < 0 || t > 2) return;
  TAVRIN_LOG(LS_INFO) << "PeerConnection|" << "OnLocalAddrReady rtpSocket type=" << t
                      << ", addr=" << address.ToString() << ", sock=" << static_cast<const void*>(s);
  localAddrs_[t][0].ipv4 = address.ipaddr().v4AddressAsHostOrderInteger();
  localAddrs_[t][0].port = address.port();
  if (!config_.relay) return;
  if (!HasAddress(localAddrs_[1]) || !HasAddress(localAddrs_[2])) return;
  if (!IsValidRelayChannel(channel_)) socket_->GetChannelId(&channel_);
  if (!HasAddress(localAddrs_[0])) {
    const rtc::SocketAddress lan = GetLocalAddr();
    localAddrs_[0][0].ipv4 = lan.ipaddr().v4AddressAsHostOrderInteger();
    localAddrs_[0][0].port = socket_->GetLocalAddress().port();
    TAVRIN_LOG(LS_INFO) << "PeerConnection|" << "LAN addr=" << lan.ipaddr().ToString() << ":"
                        << localAddrs_[0][0].port;
  }
  TAVRIN_LOG(LS_INFO) << "PeerConnection|" << "channel:" << channel_;
  StampChannel();
  if (state_ == SOCKET_CREATED) {
    SetDest(rtc::SocketAddress(localAddrs_[2][0].ipv4, localAddrs_[2][0].port));
    state_ = ADDR_READY;
    if (observer_) observer_->OnAddrReady(this, localAddrs_);
  }
}

// same notes whether this report repeats the address already held for its type. A relay call waits
// for types 1 and 2; a non-relay call copies type 2 into a missing type 1.
void PeerConnection::OnFastP2PLocalAddrReady(rtc::AsyncUdpNatSocket* s, const rtc::SocketAddress&,
                                             const rtc::SocketAddress& address, int t) {
  if (!socket_ || s != socket_.get() || t < 0 || t > 2) return;
  TAVRIN_LOG(LS_INFO) << "PeerConnection|" << "OnFastP2PLocalAddrReady rtpSocket type=" << t
                      << ", addr=" << address.ToString() << ", sock=" << static_cast<const void*>(s);
  const uint32_t ip = address.ipaddr().v4AddressAsHostOrderInteger();
  const MsgSdpEntry entry = MakeSdpEntry(ip, address.port());
  MsgSdpEntry& slot = localSdp_.entries[t];
  const bool same = slot.ip == entry.ip && slot.port == entry.port;
  slot = entry;
  if (config_.relay) {
    if (!SdpPresent(localSdp_, 1) || !SdpPresent(localSdp_, 2)) return;
    if (!IsValidRelayChannel(channel_)) {
      socket_->GetChannelId(&channel_);
      TAVRIN_LOG(LS_INFO) << "PeerConnection|" << "channel:" << channel_;
    }
  }
  if (!SdpPresent(localSdp_, 0)) {
    const rtc::SocketAddress lan = GetLocalAddr();
    localSdp_.entries[0] = MakeSdpEntry(lan.ipaddr().v4AddressAsHostOrderInteger(), socket_->GetLocalAddress().port());
    TAVRIN_LOG(LS_INFO) << "PeerConnection|" << "LAN addr=" << lan.ipaddr().ToString();
  }
  if (!config_.relay && !SdpPresent(localSdp_, 1)) localSdp_.entries[1] = localSdp_.entries[2];
  // The first complete set while in SOCKET_CREATED goes out as OnReadyToCall; every later report
  // goes through the update below.
  if (state_ == SOCKET_CREATED) {
    SetDest(FromSdp(localSdp_.entries[2]));
    state_ = ADDR_READY;
    if (observer_) observer_->OnReadyToCall(this, localSdp_);
    return;
  }
  // An equal or lower type becomes the best type and is announced with OnUpdateSdp; only an
  // unchanged address for the current best type is skipped. For example, with the best type at 2,
  // a report of type 1 sets it to 1 and points media at remoteAddrs_[1].
  if (t <= bestNetType_) {
    if (t == bestNetType_ && same) {
      TAVRIN_LOG(LS_INFO) << "PeerConnection|" << "same Addr and same nettype, ignore dupilicate msg";
      return;
    }
    TAVRIN_LOG(LS_INFO) << "PeerConnection|" << "update bestNetType from:" << bestNetType_ << " to:" << t;
    bestNetType_ = t;
    localSdp_.netType = static_cast<uint8_t>(t);
    if (observer_) observer_->OnUpdateSdp(this, localSdp_);
  }
  // A relay call whose best type is still 2 keeps its current destination.
  if (!config_.relay || bestNetType_ < 2) {
    SetDest(remoteAddrs_[bestNetType_]);
    TAVRIN_LOG(LS_INFO) << "PeerConnection|" << "update rtpDstAddr:" << rtpDestAddr_.ToString();
  }
  if (!config_.relay && state_ != CONNECTED) {
    state_ = CONNECTED;
    if (observer_) observer_->OnTransportReady(this);
  }
}

// The new type is merged by minimum, so a worse result never replaces a better one. When the call
// holds its own address for the best type, media is aimed at the peer's candidate of that type. A
// relay call at type 2 keeps its destination. A non-relay call at type 2 also copies entry 2 into
// 1 and fills a missing LAN entry. A checking call becomes CONNECTED and reports NetCheckComplete
// before TransportReady.
void PeerConnection::OnCheckNetComplete(rtc::AsyncUdpNatSocket* s, int r) {
  if (!socket_ || s != socket_.get() || r < 0 || r > 2) {
    TAVRIN_LOG(LS_ERROR) << "PeerConnection|" << "PeerConnection::OnCheckNetComplete" << ": " << "sock:"
                         << static_cast<const void*>(s) << " or net type:" << r << "is invalid";
    return;
  }
  TAVRIN_LOG(LS_INFO) << "PeerConnection|" << "rtpSocket net type = " << r
                      << ", current bestNetType = " << bestNetType_;
  bestNetType_ = std::min(bestNetType_, r);
  if (HasAddress(localAddrs_[bestNetType_])) {
    if (!config_.relay) {
      if (bestNetType_ == 2) {
        localAddrs_[1] = localAddrs_[2];
        if (localAddrs_[0][0].ipv4 == 0) {
          const rtc::SocketAddress lan = GetLocalAddr();
          localAddrs_[0][0].ipv4 = lan.ipaddr().v4AddressAsHostOrderInteger();
          localAddrs_[0][0].port = socket_->GetLocalAddress().port();
          TAVRIN_LOG(LS_INFO) << "PeerConnection|" << "localAudio addr = " << lan.ipaddr().ToString() << ":"
                              << localAddrs_[0][0].port;
        }
      }
      SetDest(remoteAddrs_[bestNetType_]);
    } else if (bestNetType_ < 2) {
      SetDest(remoteAddrs_[bestNetType_]);
    }
    TAVRIN_LOG(LS_INFO) << "PeerConnection|" << "net type = " << bestNetType_
                        << ", rtp_dest_addr = " << rtpDestAddr_.ToString();
    StampChannel();
    if (state_ == CHECKING) {
      TAVRIN_LOG(LS_INFO) << "PeerConnection|" << "CheckNetFinished,type:" << bestNetType_
                          << ",rtpDestAddr:" << rtpDestAddr_.ToString();
      state_ = CONNECTED;
      if (observer_) observer_->OnNetCheckComplete(this, localAddrs_, bestNetType_);
      if (observer_) observer_->OnTransportReady(this);
    }
    return;
  }
  TAVRIN_LOG(LS_WARNING) << "PeerConnection|" << "bestNetType = " << bestNetType_ << ",need rechecking......";
  // With no own address for the best type, the check repeats up to kMaxCheckPasses passes, then
  // fails with code 1.
  if (socket_->checkCount() < kMaxCheckPasses) {
    socket_->CheckNetConnectivity(&remoteAddrs_);
  } else {
    TAVRIN_LOG(LS_ERROR) << "PeerConnection|" << "max net recheck times reached. diconnect current session";
    if (!failed_) ReportFailure(1);
  }
}

// Only acts when the fast-P2P description still lacks the best type's address; checkCount above 9
// stops the retries, the same limit as the path above.
void PeerConnection::OnFastP2PCheckNetComplete(rtc::AsyncUdpNatSocket* s, int r) {
  if (!socket_ || s != socket_.get() || r < 0 || r > 2) {
    TAVRIN_LOG(LS_ERROR) << "PeerConnection|" << "PeerConnection::OnFastP2PCheckNetComplete" << ": " << "sock:"
                         << static_cast<const void*>(s) << " or net type:" << r << "is invalid";
    return;
  }
  bestNetType_ = std::min(bestNetType_, r);
  if (SdpPresent(localSdp_, bestNetType_)) return;
  TAVRIN_LOG(LS_WARNING) << "PeerConnection|" << "bestNetType = " << bestNetType_ << ",need rechecking......";
  if (socket_->checkCount() > kMaxCheckPasses - 1) {
    TAVRIN_LOG(LS_ERROR) << "PeerConnection|" << "max net recheck times reached. diconnect current session";
    if (!failed_) ReportFailure(1);
    return;
  }
  socket_->CheckNetConnectivity(&remoteAddrs_);
}

// Failures from a replaced socket are ignored.
void PeerConnection::OnRelayFailed(rtc::AsyncUdpNatSocket* s, int reason) {
  if (s != socket_.get()) return;
  ReportFailure(reason);
}

// Only informs the observer; state and failed_ stay as they are.
void PeerConnection::ReportFailure(int code) {
  if (observer_) observer_->OnTransportFailed(this, code);
}

// ---- peer messages ----

bool PeerConnection::HandleMessage(const msgpack::object& msg) {
  // Type errors from malformed fields become false with a sampled log line, instead of unwinding
  // into the caller.
  try {
    return HandleMessageUnchecked(msg);
  } catch (const msgpack::type_error&) {
    static LogSampler badCastLog;  // one line per malformed datagram otherwise
    TAVRIN_LOG_SAMPLED(LS_ERROR, badCastLog) << "PeerConnection|" << "bad cast";
    return false;
  }
}

// Only connect, net-check-complete and SDP messages return true; unknown ids return false.
bool PeerConnection::HandleMessageUnchecked(const msgpack::object& msg) {
  const MsgHeader header = UnpackMsgHeader(msg);
  switch (header.msgId) {
    case kMsgCallRequest:
    case kMsgCallRequestHistory:
      HandleSetup(UnpackIntList(msg));
      return false;
    case kMsgSetupRsp:
      HandleSetupRsp();
      return false;
    case kMsgConnect:
      HandleConnect(UnpackIntList(msg));
      return true;
    case kMsgDisconnect:
      HandleDisconnect(UnpackDisconnect(msg));
      return false;
    case kMsgNetCheckComplete:
      HandleNetCheckComplete(UnpackIntList(msg));
      return true;
    case kMsgSetupV2:
    case kMsgSetupV2History:
      HandleSetupV2(UnpackSetupV2(msg));
      return false;
    case kMsgSdp:
      HandleSdp(UnpackSdp(msg));
      return true;
    default:
      return false;
  }
}

// Takes the first record of each entry; an empty entry keeps the candidate already held. A channel
// is adopted from the first valid record, and only while this call has none.
void PeerConnection::TakeAddrEntries(const std::vector<MsgAddrEntry>& addrs, bool logChannel) {
  // The table holds one candidate per NetType; further entries are ignored.
  for (size_t i = 0; i < addrs.size() && i < remoteAddrs_.size(); ++i) {
    if (addrs[i].empty()) continue;
    const MsgAddrRecord& r = addrs[i][0];
    remoteAddrs_[i] = FromRecord(r);
    if (!IsValidRelayChannel(channel_)) {
      const uint16_t c = ParseChannelText(r.channel);
      if (IsValidRelayChannel(c)) {
        channel_ = c;
        if (logChannel) TAVRIN_LOG(LS_INFO) << "PeerConnection|" << "channel:" << channel_;
      }
    }
    TAVRIN_LOG(LS_INFO) << "PeerConnection|" << "remote addr[" << i << "]: " << remoteAddrs_[i].ToString();
  }
}

// Unlike TakeAddrEntries, every entry overwrites its slot, even one that parses to nil.
void PeerConnection::TakeSdpEntries(const MsgSdpRecord& sdp) {
  for (size_t i = 0; i < sdp.entries.size() && i < remoteAddrs_.size(); ++i) {
    remoteAddrs_[i] = FromSdp(sdp.entries[i]);
    TAVRIN_LOG(LS_INFO) << "PeerConnection|" << "remote addr[" << i << "]: " << remoteAddrs_[i].ToString();
  }
}

// Accepted only in IDLE, so a repeated request is ignored. The best type resets to 2 so
// StartPeerCheck will run once the socket is created.
void PeerConnection::HandleSetup(const MsgIntList& msg) {
  if (state_ != IDLE) {
    TAVRIN_LOG(LS_ERROR) << "PeerConnection|" << "invalid setup for state:" << state_.load();
    return;
  }
  TakeAddrEntries(msg.addrs, true);
  bestNetType_ = 2;
  SetDest(remoteAddrs_[2]);
  state_ = SETUP_DONE;
}

void PeerConnection::HandleSetupV2(const MsgSetupV2& msg) {
  TAVRIN_LOG(LS_INFO) << "PeerConnection|" << "HandleSetupV2";
  if (state_ != IDLE) {
    TAVRIN_LOG(LS_ERROR) << "PeerConnection|" << "invalid setup for state:" << state_.load();
    return;
  }
  if (!IsValidRelayChannel(channel_) && IsValidRelayChannel(msg.channel)) {
    channel_ = msg.channel;
    TAVRIN_LOG(LS_INFO) << "PeerConnection|" << "channel:" << channel_;
  }
  TAVRIN_LOG(LS_INFO) << "PeerConnection|" << "callid:" << msg.callId;
  TakeSdpEntries(msg.sdp);
  bestNetType_ = 2;
  SetDest(remoteAddrs_[2]);
  state_ = SETUP_DONE;
}

// Only a call waiting in ADDR_READY moves on to SETUP_DONE.
void PeerConnection::HandleSetupRsp() {
  if (state_ == ADDR_READY) {
    state_ = SETUP_DONE;
    return;
  }
  TAVRIN_LOG(LS_ERROR) << "PeerConnection|" << "invalid setup rsp for state:" << state_.load();
}

// An out-of-range type is rejected before any candidate changes.
void PeerConnection::TakePeerAddrs(const MsgIntList& msg) {
  const int n = msg.netType;
  if (n < 0 || n > 2) {
    TAVRIN_LOG(LS_ERROR) << "PeerConnection|" << "INVALID net type = " << n;
    return;
  }
  TakeAddrEntries(msg.addrs, false);
  TAVRIN_LOG(LS_INFO) << "PeerConnection|" << "net type = " << n;
  bestNetType_ = n;
  if (!(config_.relay && n == 2)) {
    SetDest(remoteAddrs_[n]);
    TAVRIN_LOG(LS_INFO) << "PeerConnection|" << "update remote addr:" << rtpDestAddr_.ToString();
  }
}

// Type 2 needs a candidate check; types 0 and 1 make the call ready at once.
void PeerConnection::HandleConnect(const MsgIntList& msg) {
  if (state_ != ADDR_READY && state_ != SETUP_DONE) {
    TAVRIN_LOG(LS_ERROR) << "PeerConnection|" << "invalid connect for state:" << state_.load();
    return;
  }
  TAVRIN_LOG(LS_INFO) << "PeerConnection|" << "recv CONNECT";
  TakePeerAddrs(msg);
  if (bestNetType_ == 2) {
    state_ = CHECKING;
    StartPeerCheck();
  } else {
    state_ = CONNECTED;
    if (observer_) observer_->OnTransportReady(this);
  }
}

// Updates candidates and the best type only; the state does not change.
void PeerConnection::HandleNetCheckComplete(const MsgIntList& msg) {
  TAVRIN_LOG(LS_INFO) << "PeerConnection|" << "recv NetCheckComplemete";
  TakePeerAddrs(msg);
}

// Types 3 and above are rejected. A lower type than the current best takes over. A type-2
// description while still at type 2 starts another peer check. The first description a relay call
// accepts marks it CONNECTED.
void PeerConnection::HandleSdp(const MsgSdp& msg) {
  TAVRIN_LOG(LS_INFO) << "PeerConnection|" << "HandleSdp";
  TAVRIN_LOG(LS_INFO) << "PeerConnection|" << "callid:" << msg.callId;
  const int c = msg.sdp.netType;
  if (c >= 3) {
    TAVRIN_LOG(LS_ERROR) << "PeerConnection|" << "INVALID net type = " << c;
    return;
  }
  TakeSdpEntries(msg.sdp);
  TAVRIN_LOG(LS_INFO) << "PeerConnection|" << "net type = " << c;
  if (c < bestNetType_) {
    TAVRIN_LOG(LS_INFO) << "PeerConnection|" << "update bestNetType from:" << bestNetType_ << ",to:" << c;
    bestNetType_ = c;
    if (!(config_.relay && c == 2)) {
      SetDest(remoteAddrs_[c]);
      TAVRIN_LOG(LS_INFO) << "PeerConnection|" << "update remote addr:" << rtpDestAddr_.ToString();
    }
  } else if (c == 2 && bestNetType_ == 2) {
    StartPeerCheck();
  }
  if (config_.relay && state_ != CONNECTED) {
    state_ = CONNECTED;
    if (observer_) observer_->OnTransportReady(this);
  }
}

// peerDisconnected_ is set before Close, so anything Close triggers already sees it.
void PeerConnection::HandleDisconnect(const MsgDisconnect& msg) {
  TAVRIN_LOG(LS_INFO) << "PeerConnection|" << "recv Disconnect,cause:" << msg.cause << ",callid:" << msg.callId;
  peerDisconnected_ = true;
  Close();
}

// ---- media ----

int PeerConnection::SendAudioPacket(const void* data, size_t length, bool) {
  // History calls send no audio but report the full length as sent.
  if (config_.history) return static_cast<int>(length);
  return SendMediaByChannel(0, data, length);
}

int PeerConnection::SendVideoPacket(const void* data, size_t length, bool) {
  return SendMediaByChannel(1, data, length);
}

// Builds the header in the first four bytes: channel high byte, channel low byte, media type,
// zero. For example, channel 0x1234 gives bytes 0x12 and 0x34. Off the socket thread the datagram
// is posted and n is returned before any send happens.
int PeerConnection::SendMediaByChannel(int mediaType, const void* data, size_t n) {
  if (failed_ || state_ == IDLE) return -1;
  if (n > kMaxMediaPayload) {
    TAVRIN_LOG(LS_ERROR) << "PeerConnection|" << "exceeds limits of " << kMaxMediaPayload + 1;
    return -1;
  }
  if (!hasDest_) return -1;
  // Each send builds its own datagram: engine threads send at once.
  std::string datagram(kHeaderSize + n, '\0');
  const uint32_t c = channel_;
  datagram[0] = static_cast<char>((c >> 8) & 0xFF);
  datagram[1] = static_cast<char>(c & 0xFF);
  datagram[2] = static_cast<char>(mediaType);
  datagram[3] = 0;
  if (n > 0) std::memcpy(datagram.data() + kHeaderSize, data, n);
  if (thread_->IsCurrent()) return SendDatagram(datagram);
  thread_->Post(this, MSG_SEND_MEDIA, std::make_unique<rtc::TypedMessageData<std::string>>(std::move(datagram)));
  return static_cast<int>(n);
}

// Returns the payload bytes sent, without the header, while the traffic totals include the header.
// A full buffer returns 0; any other error sets failed_, so later sends return -1.
int PeerConnection::SendDatagram(const std::string& datagram) {
  const int n = static_cast<int>(datagram.size() - kHeaderSize);
  if (failed_ || state_ == IDLE || !socket_ || rtpDestAddr_.IsNil()) return -1;
  const int sent = socket_->SendTo(datagram.data(), datagram.size(), rtpDestAddr_);
  if (sent >= 1) {
    ++pkgSent_;
    totalSent_ += n + static_cast<int64_t>(kHeaderSize);
    return sent - static_cast<int>(kHeaderSize);
  }
  const int error = socket_->GetError();
  // A full send buffer drops this datagram; media goes on with the next.
  if (rtc::IsBlockingError(error)) return 0;
  failed_ = true;
  TAVRIN_LOG(LS_ERROR) << "PeerConnection|" << "PeerConnection::SendMediaByChannel" << ": "
                       << "failed to sent to:" << rtpDestAddr_.ToString() << ", err:" << error;
  ReportFailure(error);
  return n;
}

// Compares addresses only, never ports. Direct calls accept only the device LAN address. Other
// calls accept the current destination, any remote candidate, or any configured relay.
bool PeerConnection::IsPeerSource(const rtc::SocketAddress& from) const {
  const rtc::IPAddress& ip = from.ipaddr();
  if (ip.IsNil() || rtc::IPIsAny(ip)) return false;
  if (config_.direct) return !deviceLanIp_.IsNil() && ip == deviceLanIp_;
  if (!rtpDestAddr_.IsNil() && ip == rtpDestAddr_.ipaddr()) return true;
  for (const rtc::SocketAddress& candidate : remoteAddrs_) {
    if (!candidate.IsNil() && ip == candidate.ipaddr()) return true;
  }
  std::lock_guard<std::mutex> lock(gClassWideMutex);
  return std::find(gRelayAddrs.begin(), gRelayAddrs.end(), ip) != gRelayAddrs.end();
}

// Counts every dropped datagram, while the sampler keeps the log small.
void PeerConnection::DropStranger(const rtc::SocketAddress& from, const char* why) {
  ++strangerDatagrams_;
  static LogSampler strangerLog;  // any host can aim datagrams at the call's port
  TAVRIN_LOG_SAMPLED(LS_WARNING, strangerLog) << "PeerConnection|" << "datagram from " << from.ToString()
                                              << " dropped: " << why;
}

// Datagrams from a replaced socket or an unknown source are dropped before any counting. A relay
// call also drops everything until it has a channel. A direct call with no destination adopts the
// first accepted sender.
void PeerConnection::OnReadPacket(rtc::AsyncUdpNatSocket* s, const char* data, size_t n,
                                  const rtc::SocketAddress& from, const rtc::PacketTime&) {
  if (s != socket_.get()) return;
  static LogSampler badLengthLog;
  const bool fromForwardAddr = forwardEnabled_ && from == forwardAddr_;
  if (!fromForwardAddr && !IsPeerSource(from)) return DropStranger(from, "not the peer's address");
  if (!config_.direct && config_.relay && !IsValidRelayChannel(channel_)) return DropStranger(from, "no channel yet");
  if (config_.direct && rtpDestAddr_.IsNil()) SetDest(from);
  ++pkgRecved_;
  totalRecved_ += static_cast<int64_t>(n);
  // In forwarding mode, payloads from the forward address are wrapped as audio for the peer. The
  // peer's datagrams lose their header and go on to the forward address.
  if (forwardEnabled_) {
    if (fromForwardAddr) {
      SendMediaByChannel(0, data, n);
    } else if (n > kHeaderSize) {
      socket_->SendTo(data + kHeaderSize, n - kHeaderSize, forwardAddr_);
    } else {
      TAVRIN_LOG_SAMPLED(LS_ERROR, badLengthLog) << "PeerConnection|" << "invalid len:" << n;
    }
    return;
  }
  // Media datagrams hold at most 2047 bytes; a longer one is not ours.
  if (n <= kHeaderSize || n > kMaxDatagram) {
    TAVRIN_LOG_SAMPLED(LS_ERROR, badLengthLog) << "PeerConnection|" << "invalid len:" << n;
    return;
  }
  // Only the low 16 bits of the channel travel on the wire, so the comparison masks channel_ the
  // same way. Only media types 0 and 1 are accepted.
  const uint32_t c = (static_cast<uint8_t>(data[0]) << 8) | static_cast<uint8_t>(data[1]);
  const int type = static_cast<uint8_t>(data[2]);
  if ((!config_.direct && c != (channel_ & 0xFFFF)) || (type != 0 && type != 1)) return;
  // For a relay call, a datagram from the destination's address but a new port moves the
  // destination to that port.
  if (config_.relay && !rtpDestAddr_.IsNil() && from.ipaddr() == rtpDestAddr_.ipaddr() &&
      from.port() != rtpDestAddr_.port()) {
    TAVRIN_LOG(LS_INFO) << "PeerConnection|" << "update remote addr from:" << rtpDestAddr_.ToString()
                        << " to:" << from.ToString();
    SetDest(from);
  }
  if (observer_) observer_->OnMediaPacket(this, type, data + kHeaderSize, n - kHeaderSize);
}

// ---- close ----

void PeerConnection::Close() {
  // IDLE is set first, so sends from other threads start returning -1. Close reports traffic stats
  // each time it runs.
  state_ = IDLE;
  if (socket_) socket_->Close();
  if (upnp_) {
    upnp_->Stop();
    // Stopped here, freed later by the thread.
    thread_->Dispose(std::move(upnp_));
  }
  thread_->Clear(this);
  if (observer_) observer_->OnTrafficStats(this, &pkgRecved_, &totalRecved_, &pkgSent_, &totalSent_);
  if (natDetector_) {
    natDetector_->Stop();
    // Never inside the detector's own signal: the result and failure
    // handlers only stop it.
    thread_->Dispose(std::move(natDetector_));
  }
}

void PeerConnection::OnMessage(rtc::Message* msg) {
  switch (msg->message_id) {
    case MSG_RETRY_DETECTION:
      StartDetection();
      break;
    case MSG_SEND_MEDIA:
      // Delivers a datagram posted by SendMediaByChannel from another thread.
      if (auto* d = static_cast<rtc::TypedMessageData<std::string>*>(msg->pdata.get())) SendDatagram(d->data());
      break;
    default:
      break;
  }
}

// ---- network check ----

void PeerConnection::SetUpnpc(std::unique_ptr<Upnpc> upnp) {
  // The previous worker is stopped before the assignment frees it.
  if (upnp_) upnp_->Stop();
  upnp_ = std::move(upnp);
  if (upnp_) upnp_->SignalMapped.Connect(this, &PeerConnection::OnUpnpMapped);
}

// Copies the current process-wide lists into the shared tables. Any pending retry is cleared so
// only the new detection runs. A default Upnpc is created when none was set.
void PeerConnection::UpdateRelayList() {
  {
    std::lock_guard<std::mutex> lock(gClassWideMutex);
    tables_->relayIPList = gRelayAddrs;
    tables_->relayPortList = gRelayPorts;
  }
  // A new list replaces a running detection: its answers would index a
  // mask laid out for the old lists.
  if (natDetector_ && natDetector_->running()) {
    TAVRIN_LOG(LS_INFO) << "PeerConnection|" << "netDetector is running";
    natDetector_->Stop();
  }
  thread_->Clear(this, MSG_RETRY_DETECTION);
  StartDetection();
  if (!upnp_) SetUpnpc(std::make_unique<Upnpc>());
  upnp_->Start();
}

// A running detection is left alone. The detector is created and connected once; later runs give
// it the current lists.
void PeerConnection::StartDetection() {
  if (natDetector_ && natDetector_->running()) {
    TAVRIN_LOG(LS_INFO) << "PeerConnection|" << "netDetector is running";
    return;
  }
  std::vector<rtc::IPAddress> relays;
  std::vector<uint16_t> ports;
  {
    std::lock_guard<std::mutex> lock(gClassWideMutex);
    relays = gRelayAddrs;
    ports = gRelayPorts;
  }
  if (!natDetector_) {
    natDetector_ = std::make_unique<NatDetector>(thread_, relays, ports, tables_);
    natDetector_->SignalResult.Connect(this, &PeerConnection::OnDetectionResult);
    natDetector_->SignalFailure.Connect(this, &PeerConnection::OnDetectionFailure);
  } else {
    natDetector_->SetRelayList(relays, ports);
  }
  natDetector_->CheckNatType();
}

// At most one retry is pending, scheduled kRetryDetectionMs ahead.
void PeerConnection::OnDetectionFailure(NatDetector* d) {
  TAVRIN_LOG(LS_ERROR) << "PeerConnection|" << "check nat failed";
  d->Stop();
  thread_->Clear(this, MSG_RETRY_DETECTION);
  thread_->PostDelayed(kRetryDetectionMs, this, MSG_RETRY_DETECTION);
}

// Stores the mask and responding relays in the tables that later calls receive. It reports to the
// NAT observer, then stops the detector.
void PeerConnection::OnDetectionResult(NatDetector* d, int natType, const std::vector<rtc::IPAddress>& responded,
                                       const std::vector<uint16_t>&, const std::vector<int>& mask) {
  natType_ = natType;
  relayMask_ = mask;
  tables_->respondedRelayList = responded;
  tables_->relayCheckResult.assign(mask.begin(), mask.end());
  if (natObserver_) natObserver_->OnNatCheckResult(this, natType_, relayMask_);
  d->Stop();
}

// Only stored; nothing here reads it back.
void PeerConnection::OnUpnpMapped(Upnpc*, int port) {
  TAVRIN_LOG(LS_INFO) << "PeerConnection|" << "update upnp port:" << port;
  upnpPort_ = static_cast<uint16_t>(port);
}

}  // namespace tavrin
