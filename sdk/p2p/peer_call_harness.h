// A stand-in for the conductor in peer-connection tests: it owns the network
// check and the calls on one worker thread under the fake clock, records
// every observer report, and carries peer messages between two calls the way
// the conductor and the cloud would (packed with PackPeerMsg, unpacked as
// msgpack objects). The UPnP worker of the network check is pointed at a
// URL where nothing answers, so no SSDP leaves the machine.
#pragma once

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/fake_clock.h"
#include "base/log_test_support.h"
#include "base/thread.h"
#include "sdk/p2p/nat_check_observer.h"
#include "sdk/p2p/peer_connection.h"
#include "sdk/signal/signal.h"

namespace tavrin::testing {

struct CallEvents {
  std::vector<std::string> names;  // "AddrReady", "TransportReady", ...
  std::vector<int> failures;
  std::vector<std::pair<int, std::string>> media;  // type, payload
  LocalAddrEntries addrs{};
  MsgSdpRecord sdp;
  int netCheckType = -1;
  int64_t stats[4] = {-1, -1, -1, -1};
  bool Has(const std::string& n) const;
};

// With a signalling connection (UseSignal), calls whose peer is not another
// local call exchange their messages through the cloud instead: the harness
// then plays the conductor's message handling for them too.
class CallHarness : public PeerConnectionObserver, public NatCheckObserver, public SignalObserver {
 public:
  CallHarness();
  ~CallHarness() override;

  void OnWorker(const std::function<void()>& f) { worker_.Invoke<void>(f); }
  // The network check over `relays` × `ports`; waits for its first result.
  bool RunNetworkCheck(const std::vector<std::string>& relays, const std::vector<uint16_t>& ports);
  // A call owned by the harness; `peerOf` pairs it with another for the
  // message carrying of Connect.
  PeerConnection* MakeCall(const PeerConfig& config);
  // Caller places the call, callee answers; messages flow until both are
  // ready or `steps` clock ticks of 400 ms have passed.
  bool Connect(PeerConnection* caller, PeerConnection* callee, int steps = 30);
  // Delivers a packed peer message to `to` on the worker.
  bool Deliver(PeerConnection* to, const std::string& packed);
  CallEvents Events(PeerConnection* pc);
  bool WaitFor(const std::function<bool()>& done, int ms = 10000);
  void Advance(int ms, int steps = 1) {
    for (int i = 0; i < steps; ++i) clock_.AdvanceMs(ms);
  }
  void Destroy(PeerConnection* pc);

  // PeerConnectionObserver.
  void OnMediaPacket(PeerConnection* pc, int mediaType, const char* data, size_t length) override;
  void OnAddrReady(PeerConnection* pc, const LocalAddrEntries& addrs) override;
  void OnNetCheckComplete(PeerConnection* pc, const LocalAddrEntries& addrs, int bestNetType) override;
  void OnReadyToCall(PeerConnection* pc, const MsgSdpRecord& sdp) override;
  void OnUpdateSdp(PeerConnection* pc, const MsgSdpRecord& sdp) override;
  void OnTransportReady(PeerConnection* pc) override;
  void OnTransportFailed(PeerConnection* pc, int code) override;
  void OnTrafficStats(PeerConnection* pc, const int64_t* pkgRecved, const int64_t* totalRecved,
                      const int64_t* pkgSent, const int64_t* totalSent) override;
  // NatCheckObserver.
  void OnNatCheckResult(PeerConnection* pc, int natType, const std::vector<int>& relayMask) override;
  // SignalObserver (on the worker thread).
  void OnConnected(Signal* signal, int id, const rtc::SocketAddress& localAddress) override;
  void OnDisconnected(Signal*, int, int) override {}
  void OnServerConnectionFailure(Signal*, int, int) override {}
  void OnMessage(Signal* signal, int id, const MsgHeader& header, const msgpack::object& object) override;

  void UseSignal(Signal* signal, const std::string& selfId) {
    signal_ = signal;
    selfId_ = selfId;
  }
  // Config of the calls the device places (probing style).
  PeerConfig incomingConfig_;
  Signal* signal_ = nullptr;
  std::string selfId_;
  std::vector<int> signalIds_;  // ids received, under mu_
  std::vector<std::string> relayAddrs_;  // from message 19, under mu_
  std::vector<uint16_t> relayPorts_;
  std::vector<PeerConnection*> incoming_;  // calls the device placed, under mu_

  rtc::ScopedFakeClock clock_{100000};
  rtc::Thread worker_{"WorkerThread"};
  std::unique_ptr<PeerConnection> netCheck_;
  std::vector<std::unique_ptr<PeerConnection>> calls_;
  // Set by Connect: the other end of each call, for message carrying.
  std::vector<std::pair<PeerConnection*, PeerConnection*>> pairs_;
  std::mutex mu_;  // guards the records below
  std::condition_variable changed_;
  std::vector<std::pair<PeerConnection*, CallEvents>> events_;
  std::vector<std::pair<int, std::vector<int>>> natResults_;

 private:
  CallEvents& Rec(PeerConnection* pc);  // under mu_
  void Forget(PeerConnection* pc);
  PeerConnection* PeerOf(PeerConnection* pc);
  void Record(PeerConnection* pc, const std::function<void(CallEvents&)>& f);
  // Sends through the cloud when `pc` has no local peer; true when sent.
  bool SendToCloud(PeerConnection* pc, MsgHeader& msg, const std::string& packed);
};

}  // namespace tavrin::testing
