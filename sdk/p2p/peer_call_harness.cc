/*
 * Runs the network check and the calls on one worker thread, records what each call's observer
 * reports, and carries peer messages between calls. Each observer callback appends to that call's
 * CallEvents under mu_ and wakes changed_, which WaitFor sleeps on. Messages from a call paired by
 * Connect are packed with PackPeerMsg and posted to the worker for its peer; unpaired calls send
 * through the signal instead. MakeCall and incoming calls take their relay tables from netCheck_,
 * so RunNetworkCheck must have run first.
 */
#include "sdk/p2p/peer_call_harness.h"

#include <msgpack.hpp>

#include <algorithm>
#include <chrono>

#include "sdk/msg/signal_answers.h"
#include "sdk/p2p/upnpc.h"

namespace tavrin::testing {

// Linear search, so a name recorded several times still counts once.
bool CallEvents::Has(const std::string& n) const { return std::find(names.begin(), names.end(), n) != names.end(); }

// The worker must run before anything is invoked on it; until OnConnected supplies the signalling
// address, the LAN candidate falls back to loopback with port 0.
CallHarness::CallHarness() {
  worker_.Start();
  PeerConnection::SetLocalAddr(rtc::SocketAddress("127.0.0.1", 0));
}

// The calls and the check are closed and freed on the worker, which their sockets belong to; only
// after that is the worker stopped.
CallHarness::~CallHarness() {
  OnWorker([&] {
    for (auto& c : calls_) c->Close();
    calls_.clear();
    if (netCheck_) netCheck_->Close();
    netCheck_.reset();
  });
  worker_.Stop();
}

// Counts the results present before the run, so results from an earlier run do not satisfy the
// wait. The loop makes at most 12 real-time waits: 1000 ms, then 150 ms each. After each failed
// wait the fake clock moves 400 ms so detector timers can fire, up to 4800 ms of fake time in all.
bool CallHarness::RunNetworkCheck(const std::vector<std::string>& relays, const std::vector<uint16_t>& ports) {
  const size_t before = [&] {
    std::lock_guard<std::mutex> l(mu_);
    return natResults_.size();
  }();
  OnWorker([&] {
    if (!netCheck_) {
      // Created once and reused by later runs; results reach this object as NatCheckObserver.
      netCheck_ = std::make_unique<PeerConnection>(static_cast<NatCheckObserver*>(this), &worker_);
      // Port 9 on loopback: nothing answers, nothing is multicast.
      netCheck_->SetUpnpc(std::make_unique<Upnpc>(std::make_unique<UrlGatewayFinder>("http://127.0.0.1:9/rootDesc.xml")));
    }
    // Sets the process-wide list first, because UpdateRelayList copies it into the check's tables
    // and restarts detection.
    PeerConnection::SetRelayList(relays, ports);
    netCheck_->UpdateRelayList();
  });
  for (int i = 0; i < 12; ++i) {
    if (WaitFor([&] { return natResults_.size() > before; }, i == 0 ? 1000 : 150)) return true;
    Advance(400);
  }
  return false;
}

// The call is built on the worker and lives until Destroy or the destructor. Forget drops any
// record left behind by a destroyed call that had the same address.
PeerConnection* CallHarness::MakeCall(const PeerConfig& config) {
  PeerConnection* out = nullptr;
  OnWorker([&] {
    calls_.push_back(std::make_unique<PeerConnection>(config, &worker_, netCheck_->relayTables()));
    out = calls_.back().get();
    out->SetObserver(this);
  });
  Forget(out);
  return out;
}

// Erasing frees the call on the worker. A pointer that is not owned here is ignored, but its
// record is still cleared.
void CallHarness::Destroy(PeerConnection* pc) {
  OnWorker([&] {
    auto it = std::find_if(calls_.begin(), calls_.end(), [&](auto& c) { return c.get() == pc; });
    if (it != calls_.end()) calls_.erase(it);
  });
  Forget(pc);
}

void CallHarness::Forget(PeerConnection* pc) {
  // A later call may get the same address.
  std::lock_guard<std::mutex> l(mu_);
  events_.erase(std::remove_if(events_.begin(), events_.end(), [&](auto& e) { return e.first == pc; }),
                events_.end());
}

// Unpacks on the worker so the object handle outlives HandleMessage. The result is true only for
// the message kinds HandleMessage counts as consumed.
bool CallHarness::Deliver(PeerConnection* to, const std::string& packed) {
  bool consumed = false;
  OnWorker([&] {
    msgpack::object_handle oh = msgpack::unpack(packed.data(), packed.size());
    consumed = to->HandleMessage(oh.get());
  });
  return consumed;
}

// The first pair that holds pc decides. Null means the call's messages go through the cloud.
PeerConnection* CallHarness::PeerOf(PeerConnection* pc) {
  for (auto& [a, b] : pairs_) {
    if (a == pc) return b;
    if (b == pc) return a;
  }
  return nullptr;
}

// The pair is stored before the socket exists, so the callbacks that CreateRtpSocket triggers
// already find the peer. With the default of 30 steps, the loop makes up to 31 waits and 31
// advances of 400 ms, about 12.4 s of fake time.
bool CallHarness::Connect(PeerConnection* caller, PeerConnection* callee, int steps) {
  OnWorker([&] { pairs_.emplace_back(caller, callee); });
  OnWorker([&] { caller->CreateRtpSocket(); });
  // The call request reaches the callee through OnAddrReady/OnReadyToCall;
  // the callee answers when it has the peer's candidates.
  auto ready = [&] { return Rec(caller).Has("TransportReady") && Rec(callee).Has("TransportReady"); };
  for (int i = 0; i <= steps; ++i) {
    if (WaitFor(ready, i == 0 ? 1000 : 150)) return true;
    Advance(400);
  }
  return false;
}

// Creates an empty record on first lookup, so Events of an unseen call returns defaults. The
// caller must hold mu_.
CallEvents& CallHarness::Rec(PeerConnection* pc) {
  for (auto& [p, e] : events_) {
    if (p == pc) return e;
  }
  events_.emplace_back(pc, CallEvents{});
  return events_.back().second;
}

// Returns a copy, so the test can read it after the lock is released.
CallEvents CallHarness::Events(PeerConnection* pc) {
  std::lock_guard<std::mutex> l(mu_);
  return Rec(pc);
}

// The predicate runs under mu_, so it may read events_ and natResults_ directly. The timeout is in
// real milliseconds, not on the fake clock.
bool CallHarness::WaitFor(const std::function<bool()>& done, int ms) {
  std::unique_lock<std::mutex> l(mu_);
  return changed_.wait_for(l, std::chrono::milliseconds(ms), done);
}

// The record changes and the waiters are notified under the same lock, so a waiter cannot miss the
// change.
void CallHarness::Record(PeerConnection* pc, const std::function<void(CallEvents&)>& f) {
  std::lock_guard<std::mutex> l(mu_);
  f(Rec(pc));
  changed_.notify_all();
}

void CallHarness::OnMediaPacket(PeerConnection* pc, int mediaType, const char* data, size_t length) {
  Record(pc, [&](CallEvents& e) { e.media.emplace_back(mediaType, std::string(data, length)); });
}

// For a paired call, this plays the answering side on a posted task that runs after this callback
// returns. The peer handles the request first, which sets its remote candidates and net type 2.
// Then the caller gets the setup response. Last, the peer creates its socket, which starts its
// peer check.
void CallHarness::OnAddrReady(PeerConnection* pc, const LocalAddrEntries& addrs) {
  Record(pc, [&](CallEvents& e) {
    e.names.push_back("AddrReady");
    e.addrs = addrs;
  });
  PeerConnection* peer = PeerOf(pc);
  MsgIntList request(pc->GetPeerConfig().history ? kMsgCallRequestHistory : kMsgCallRequest);
  request.addrs = ToMsgAddrEntries(addrs);
  request.callId = pc->callId;
  if (!peer) {
    SendToCloud(pc, request, "");
    return;
  }
  const std::string packed = PackPeerMsg(request);
  // The device answers at once with 5, then opens its socket and probes.
  worker_.PostTask([peer, packed, pc] {
    msgpack::object_handle oh = msgpack::unpack(packed.data(), packed.size());
    peer->HandleMessage(oh.get());
    MsgHeader rsp(kMsgSetupRsp);
    const std::string r = PackMsgHeader(rsp);
    msgpack::object_handle oh2 = msgpack::unpack(r.data(), r.size());
    pc->HandleMessage(oh2.get());
    peer->CreateRtpSocket();
  });
}

// Relay calls announce the check result with kMsgNetCheckComplete; other calls send kMsgConnect
// carrying the chosen net type.
void CallHarness::OnNetCheckComplete(PeerConnection* pc, const LocalAddrEntries& addrs, int bestNetType) {
  Record(pc, [&](CallEvents& e) {
    e.names.push_back("NetCheckComplete");
    e.addrs = addrs;
    e.netCheckType = bestNetType;
  });
  PeerConnection* peer = PeerOf(pc);
  MsgIntList m(pc->GetPeerConfig().relay ? kMsgNetCheckComplete : kMsgConnect);
  m.netType = bestNetType;
  m.addrs = ToMsgAddrEntries(addrs);
  if (!peer) {
    SendToCloud(pc, m, "");
    return;
  }
  const std::string packed = PackPeerMsg(m);
  worker_.PostTask([peer, packed] {
    msgpack::object_handle oh = msgpack::unpack(packed.data(), packed.size());
    peer->HandleMessage(oh.get());
  });
}

// Codecs are fixed here. The peer handles the setup before it creates its socket, so its
// candidates are in place when checking starts.
void CallHarness::OnReadyToCall(PeerConnection* pc, const MsgSdpRecord& sdp) {
  Record(pc, [&](CallEvents& e) {
    e.names.push_back("ReadyToCall");
    e.sdp = sdp;
  });
  PeerConnection* peer = PeerOf(pc);
  MsgSetupV2 m;
  m.callId = pc->callId;
  m.channel = static_cast<uint16_t>(pc->channel());
  m.sdp = sdp;
  m.audioCodec = "pcmu";
  m.videoCodec = "h264";
  if (!peer) {
    SendToCloud(pc, m, "");
    return;
  }
  const std::string packed = PackPeerMsg(m);
  worker_.PostTask([peer, packed] {
    msgpack::object_handle oh = msgpack::unpack(packed.data(), packed.size());
    peer->HandleMessage(oh.get());
    peer->CreateRtpSocket();
  });
}

void CallHarness::OnUpdateSdp(PeerConnection* pc, const MsgSdpRecord& sdp) {
  Record(pc, [&](CallEvents& e) {
    e.names.push_back("UpdateSdp");
    e.sdp = sdp;
  });
  PeerConnection* peer = PeerOf(pc);
  MsgSdp m;
  m.callId = pc->callId;
  m.sdp = sdp;
  if (!peer) {
    SendToCloud(pc, m, "");
    return;
  }
  const std::string packed = PackPeerMsg(m);
  worker_.PostTask([peer, packed] {
    msgpack::object_handle oh = msgpack::unpack(packed.data(), packed.size());
    peer->HandleMessage(oh.get());
  });
}

void CallHarness::OnTransportReady(PeerConnection* pc) {
  Record(pc, [&](CallEvents& e) { e.names.push_back("TransportReady"); });
}

void CallHarness::OnTransportFailed(PeerConnection* pc, int code) {
  Record(pc, [&](CallEvents& e) {
    e.names.push_back("TransportFailed");
    e.failures.push_back(code);
  });
}

// The four values arrive in the order packets received, bytes received, packets sent, bytes sent.
void CallHarness::OnTrafficStats(PeerConnection* pc, const int64_t* a, const int64_t* b, const int64_t* c,
                                 const int64_t* d) {
  Record(pc, [&](CallEvents& e) {
    e.names.push_back("TrafficStats");
    e.stats[0] = *a;
    e.stats[1] = *b;
    e.stats[2] = *c;
    e.stats[3] = *d;
  });
}

void CallHarness::OnNatCheckResult(PeerConnection*, int natType, const std::vector<int>& relayMask) {
  std::lock_guard<std::mutex> l(mu_);
  natResults_.emplace_back(natType, relayMask);
  changed_.notify_all();
}

namespace {
// Tries the listed message types in turn. Anything else is packed as its header alone.
std::string PackAny(const MsgHeader& m) {
  if (auto* x = dynamic_cast<const MsgIntList*>(&m)) return PackPeerMsg(*x);
  if (auto* x = dynamic_cast<const MsgSetupV2*>(&m)) return PackPeerMsg(*x);
  if (auto* x = dynamic_cast<const MsgSdp*>(&m)) return PackPeerMsg(*x);
  if (auto* x = dynamic_cast<const MsgDisconnect*>(&m)) return PackPeerMsg(*x);
  return PackMsgHeader(m);
}
}  // namespace

// Without a signal, nothing is sent and false is returned. Caller and callee are filled in here
// and overwrite whatever the message held.
bool CallHarness::SendToCloud(PeerConnection* pc, MsgHeader& msg, const std::string&) {
  if (!signal_) return false;
  msg.caller = selfId_;
  msg.callee = pc->GetPeer();
  return signal_->Send(PackAny(msg));
}

// Later LAN candidates use the signalling connection's local address instead of loopback.
void CallHarness::OnConnected(Signal*, int, const rtc::SocketAddress& localAddress) {
  PeerConnection::SetLocalAddr(localAddress);
  std::lock_guard<std::mutex> l(mu_);
  changed_.notify_all();
}

void CallHarness::OnMessage(Signal*, int, const MsgHeader& header, const msgpack::object& object) {
  {
    std::lock_guard<std::mutex> l(mu_);
    signalIds_.push_back(header.msgId);
    // Message id 19 carries the relay list, which is unpacked and kept for the test.
    if (header.msgId == 19) {
      const MsgRelayServers r = UnpackRelayServers(object);
      relayAddrs_ = r.addresses;
      relayPorts_ = r.ports;
    }
    changed_.notify_all();
  }
  PeerConnection* call = nullptr;
  // The last call in calls_ that matches the caller and is not IDLE receives the message.
  for (auto& c : calls_) {
    if (c->GetPeer() == header.caller && c->state() != PeerConnection::IDLE) call = c.get();
  }
  const int id = header.msgId;
  const bool callRequest = id == kMsgCallRequest || id == kMsgCallRequestHistory || id == kMsgSetupV2 ||
                           id == kMsgSetupV2History;
  // A call request with no matching call starts an incoming call: a non-relay copy of
  // incomingConfig_ aimed back at the caller. It handles the request before creating its socket,
  // so checking starts with the caller's candidates. Other messages with no matching call are
  // dropped.
  if (!call && callRequest) {
    PeerConfig config = incomingConfig_;
    config.relay = false;
    config.callee = header.caller;
    calls_.push_back(std::make_unique<PeerConnection>(config, &worker_, netCheck_->relayTables()));
    call = calls_.back().get();
    call->SetObserver(this);
    {
      std::lock_guard<std::mutex> l(mu_);
      incoming_.push_back(call);
    }
    call->HandleMessage(object);
    call->CreateRtpSocket();
    return;
  }
  if (call) call->HandleMessage(object);
}

}  // namespace tavrin::testing
