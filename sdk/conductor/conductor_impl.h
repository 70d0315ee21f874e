// ConductorImpl: the conductor behind the Conductor interface. It owns
// "WorkerThread", the signalling connection, the media agent, the network
// check, the DNS resolver, the NTP client and the peer table.
//
// Threads and the table lock:
// - Every change of the peer table happens on "WorkerThread" under
//   peersLock_; the worker may read the table without it, since no other
//   thread writes it. Engine threads read it (first entry) under the lock in
//   the media send callbacks, so a connection is never destroyed while a
//   packet goes through it.
// - Nothing calls the media agent or the observer while holding peersLock_:
//   work under the lock only collects, calls follow after it is released.
// - A connection leaving the table is closed and handed to
//   WorkerThread::Dispose, never deleted in place: the removal may run inside
//   one of the connection's own socket signals.
#pragma once

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/message_handler.h"
#include "base/socket_address.h"
#include "base/thread.h"
#include "sdk/conductor/caller_thread.h"
#include "sdk/conductor/conductor.h"
#include "sdk/conductor/peer_silence_watch.h"
#include "sdk/media/media_agent.h"
#include "sdk/net/dns_resolver.h"
#include "sdk/net/ntp_observer.h"
#include "sdk/p2p/nat_check_observer.h"
#include "sdk/p2p/peer_connection_observer.h"
#include "sdk/signal/signal.h"

namespace tavrin {

class NtpClient;
class PeerConnection;

class ConductorImpl : public Conductor,
                      public SignalObserver,
                      public MediaAgentObserver,
                      public PeerConnectionObserver,
                      public NatCheckObserver,
                      public DnsResolverObserver,
                      public NtpObserver,
                      public rtc::MessageHandler {
 public:
  enum : uint32_t { MSG_RESOLVE_SERVER = 0, MSG_LOG_SIZE_CHECK = 1, MSG_CONNECT_LOOP = 2, MSG_SILENCE_CHECK = 3 };
  static constexpr int kLogCheckMs = 30000;
  static constexpr int kLoopAfterConnectMs = 20000;
  static constexpr int kLoopAfterDisconnectMs = 2000;
  static constexpr int kSilenceCheckMs = 1000;
  static constexpr size_t kMaxRelayAddresses = 64;
  static constexpr size_t kMaxRelayPorts = 16;
  static constexpr const char* kFactorySendPeer = "decode_test";
  static constexpr const char* kSdkVersion = "2.4.6-16d0cfb45de06ae685666abeb40642932968832a";

  ConductorImpl(ConductorObserver* observer, int mode, const std::string& workDir, void* context, bool noMedia,
                bool logOff, const ConductorSettings& settings);
  ~ConductorImpl() override;

  // Conductor.
  void Connect(const std::string& server, uint16_t port) override;
  void Disconnect() override;
  void ConnectToPeer(const PeerConfig& config) override;
  void DisconnectPeer(const std::string& peerId) override;
  void AnswerCall(const std::string& peerId) override;
  bool IsInCall() override;
  void EnableLog(bool on) override;
  void SetReservedFlag(int flag) override { reservedFlag_ = flag; }
  std::string GetSdkVersion() override;
  void SetHeartbeatInterval(uint16_t seconds) override;
  void StartFactoryMediaRecv(const std::string& peerId, const std::string& deviceIp, uint16_t port) override;
  void StopFactoryMediaRecv(const std::string& peerId) override;
  void StartFactoryMediaSend(const std::string& ip, uint16_t port) override;
  void StopFactoryMediaSend() override;
  void ForwardDataTo(const std::string& peerId, const std::string& ip, uint16_t port) override;
  int GetCallid(const std::string& peerId) override;
  uint16_t GetLocalPort(const std::string& peerId) override;
  void Release() override;
  void SetLocalID(const std::string& localId, const std::string& callerId) override;
  std::string GetCallerId() override;
  void SetRelayList(const std::vector<std::string>& addresses, const std::vector<uint16_t>& ports) override;
  MediaAgent* GetMedia() override;
  void StartConnectLoop(const PeerConfig& config) override;
  bool SendMsg(const std::string& packed) override;
  bool SendTracked(const std::string& packed, std::shared_ptr<WriteReceipt> receipt) override;
  bool SendBackground(const std::vector<std::string>& packed) override;

  // "WorkerThread", where the observer interfaces below are called (tests
  // deliver server messages there).
  rtc::Thread* worker() { return worker_.get(); }

  // SignalObserver.
  void OnConnected(Signal* signal, int id, const rtc::SocketAddress& localAddress) override;
  void OnDisconnected(Signal* signal, int id, int error) override;
  void OnServerConnectionFailure(Signal* signal, int id, int code) override;
  void OnMessage(Signal* signal, int id, const MsgHeader& header, const msgpack::object& object) override;

  // MediaAgentObserver.
  void OnNotifyResolution(const std::string& peerId, int width, int height) override;
  void OnMediaError() override;
  void OnOutgoingFrameRate(uint32_t frameRate, uint32_t bitRate) override;
  void OnNotifyRtcp(uint32_t frameRate, uint32_t bitRate) override;
  int SendAudioPacket(const uint8_t* data, int len, bool rtcp) override;
  int SendVideoPacket(const uint8_t* data, int len, bool rtcp) override;
  void OnReserved(uint8_t) override {}
  void OnNoPictureAlarm() override;
  void OnMDAlarm(float motion) override;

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
  // DnsResolverObserver.
  void OnResolved(bool unresolved, const std::string& key, const rtc::SocketAddress& address) override;
  // NtpObserver.
  void OnNtpTime(int seconds) override;
  // Thread messages.
  void OnMessage(rtc::Message* msg) override;

 private:
  using PeerTable = std::map<std::string, std::unique_ptr<PeerConnection>>;

  void RaiseEvent(int event, std::unique_ptr<std::string> data = nullptr);
  void RaiseEvent(int event, const std::string& data) { RaiseEvent(event, std::make_unique<std::string>(data)); }
  void ConnectOnWorker(const std::string& server, uint16_t port);
  void OpenLogs();
  void CheckLogSize();
  std::string CallerIdCopy();
  std::string LocalIdCopy();
  // Worker. A connection bound to this conductor and the shared relay tables.
  std::unique_ptr<PeerConnection> NewConnection(const PeerConfig& config);
  // Worker. Enters `pc` under `peerId`; a connection already there leaves
  // the table and is retired.
  PeerConnection* Enter(const std::string& peerId, std::unique_ptr<PeerConnection> pc);
  // Worker. Removes the entry (empty id: the first) and returns it with its
  // key; null when there is none.
  std::unique_ptr<PeerConnection> Remove(const std::string& peerId, std::string* key);
  // Worker. Closes and disposes of a connection out of the table.
  void Retire(std::unique_ptr<PeerConnection> pc);
  PeerConnection* Find(const std::string& peerId);
  // Worker. Creates the media context for `owner`; false (logged) when the
  // media agent refuses it.
  bool CreateMedia(const MediaContext& context, const std::string& owner);
  // Worker. Releases the media context when `key` owns it.
  void ReleaseMediaOf(const std::string& key);
  void HandleIncomingCall(const MsgHeader& header, const msgpack::object& object, PeerConnection* existing);
  void DoConnectToPeer(const PeerConfig& config);
  void DoDisconnectPeer(const std::string& peerId);
  void DoStopFactoryMediaSend();
  // Worker. Camera role: ends the calls of peers that have gone silent.
  void CheckSilentPeers();

  ConductorObserver* observer_;
  const int mode_;
  const std::string workDir_;
  void* context_;
  const ConductorSettings settings_;
  std::atomic<int> reservedFlag_{1};
  std::atomic<bool> released_{false};

  std::mutex idsLock_;  // guards localId_ and callerId_
  std::string localId_;
  std::string callerId_;

  CallerThread callerThread_;
  std::unique_ptr<rtc::Thread> worker_;
  std::unique_ptr<MediaAgent> media_;
  std::unique_ptr<Signal> signal_;
  std::unique_ptr<PeerConnection> netCheckPeer_;
  std::unique_ptr<NtpClient> ntpClient_;

  // The rest belongs to the worker.
  std::unique_ptr<DnsResolver> dnsResolver_;
  rtc::SocketAddress serverAddress_;
  bool lastForceRelay_ = false;
  bool factorySending_ = false;
  bool logOn_ = false;
  // The table key of the entry whose call created the media context.
  std::string mediaOwner_;
  bool hasMediaOwner_ = false;
  // Camera role: the answered side of each call watches its peer.
  PeerSilenceWatch silence_;
  bool silenceCheckPending_ = false;

  std::mutex peersLock_;  // guards peers_ (writes come from the worker only)
  PeerTable peers_;
};

}  // namespace tavrin
