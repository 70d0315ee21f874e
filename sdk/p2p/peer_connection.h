// PeerConnection: one call's peer-to-peer transport with one device, or (the
// second constructor) the conductor's single network-check instance that
// runs NAT detection and the UPnP mapping on every relay list.
//
// A call owns one AsyncUdpNatSocket, learns this side's candidates (LAN,
// mapped, relay; index = NetType), takes the peer's from the peer messages,
// chooses the lowest NetType known as its path and carries media datagrams
// (4-byte header: channel big-endian, media type, 0; at most 2047 bytes).
//
// Threads: everything runs on the worker thread except SendAudioPacket and
// SendVideoPacket, which the engine calls from its own threads. Those only
// read atomics and hand the finished datagram to the worker, which owns the
// socket and the destination; so the socket is only touched on its thread.
// The socket is closed, never destroyed, inside its own signals.
//
// Media is taken only from where the peer can be: its announced candidates
// of every NetType, the relay servers of the relay list (from any of their
// ports), the address media is sent to, and on a direct call the device's
// LAN address. A new port on one of those addresses is a NAT rebinding and
// is taken; every other sender is counted and dropped. A relay-mode call
// takes nothing until it has a valid channel.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <msgpack/object_fwd.hpp>

#include "base/message_handler.h"
#include "base/signal_slot.h"
#include "base/socket_address.h"
#include "sdk/include/peer_config.h"
#include "sdk/msg/peer_messages.h"
#include "sdk/p2p/async_udp_nat_socket.h"
#include "sdk/p2p/local_addr_entries.h"
#include "sdk/p2p/nat_check_observer.h"
#include "sdk/p2p/nat_relay_tables.h"
#include "sdk/p2p/peer_connection_observer.h"

namespace tavrin {

class NatDetector;
class Upnpc;

class PeerConnection : public rtc::MessageHandler, public rtc::SignalReceiver {
 public:
  enum PeerState : int {
    IDLE = 0,
    SOCKET_CREATED = 1,  // relay channel being requested
    ADDR_READY = 2,      // own candidates announced
    SETUP_DONE = 3,      // peer's candidates known, waiting for CONNECT
    CHECKING = 4,        // connectivity check running
    CONNECTED = 5,
  };
  static constexpr size_t kMaxDatagram = 2047;
  static constexpr size_t kHeaderSize = 4;
  static constexpr size_t kMaxMediaPayload = kMaxDatagram - kHeaderSize;  // 2043
  static constexpr int kSocketBufferSize = 0x20000;
  // Random call ports are drawn from 1025..2024, at most this many times.
  static constexpr int kMaxBindAttempts = 64;
  static constexpr int kRetryDetectionMs = 10000;
  enum : uint32_t { MSG_RESERVED_0 = 0, MSG_RESERVED_1 = 1, MSG_RETRY_DETECTION = 2, MSG_SEND_MEDIA = 10 };

  // A call. `tables` are the network check's shared relay tables.
  PeerConnection(const PeerConfig& config, rtc::Thread* thread, rtc::NatRelayTables* tables);
  // The network-check instance; it owns the relay tables every call uses.
  PeerConnection(NatCheckObserver* observer, rtc::Thread* thread);
  ~PeerConnection() override;
  PeerConnection(const PeerConnection&) = delete;
  PeerConnection& operator=(const PeerConnection&) = delete;

  void SetObserver(PeerConnectionObserver* observer) { observer_ = observer; }
  void CreateRtpSocket();
  // Dispatches one peer message; true when it is consumed here.
  bool HandleMessage(const msgpack::object& msg);
  // Any thread. Returns the payload length handed on, or -1.
  int SendAudioPacket(const void* data, size_t length, bool rtcp);
  int SendVideoPacket(const void* data, size_t length, bool rtcp);
  void SetForwardAddr(const std::string& ip, uint16_t port);
  void SetRemoteAddr(const std::string& ip, uint16_t port);
  // Direct calls: the device's LAN address, the only source media is taken
  // from (its port is learnt from its first datagram).
  void SetDeviceLanAddr(const std::string& ip);
  PeerConfig GetPeerConfig() const { return config_; }
  std::string GetPeer() const { return config_.callee; }
  uint16_t GetLocalPort() const;
  uint16_t GetUpnpPort() const { return upnpPort_.load(); }
  std::vector<int> GetRelayMask() const { return relayMask_; }
  int state() const { return state_.load(); }
  int bestNetType() const { return bestNetType_; }
  uint32_t channel() const { return channel_; }
  bool peerDisconnected() const { return peerDisconnected_; }
  // Worker. Datagrams received on the call's socket so far.
  int64_t packetsReceived() const { return pkgRecved_; }
  // Worker. Datagrams dropped because of who sent them.
  int64_t strangerDatagrams() const { return strangerDatagrams_; }
  const LocalAddrEntries& localAddrs() const { return localAddrs_; }
  const MsgSdpRecord& localSdp() const { return localSdp_; }
  rtc::SocketAddress rtpDestAddr() const;
  rtc::NatRelayTables* relayTables() { return tables_; }
  void Close();

  uint32_t callId = 0;
  std::string audioCodecName;
  std::string videoCodecName;

  // The LAN candidate of every call: the local address of the signalling
  // connection (SignalObserver::OnConnected).
  static void SetLocalAddr(const rtc::SocketAddress& address);
  static rtc::SocketAddress GetLocalAddr();
  // The configured relay servers; a text that is not an IPv4 literal keeps
  // its position (masks are indexed by it) as an address never used.
  static void SetRelayList(const std::vector<std::string>& relays, const std::vector<uint16_t>& ports);
  static std::string FormatRelayMask(const std::vector<int>& mask);

  // Network check: publishes the configured lists and starts detection and
  // the UPnP job.
  void UpdateRelayList();
  // Network check: the UPnP worker used from the next update on (tests give
  // one that finds a gateway by URL).
  void SetUpnpc(std::unique_ptr<Upnpc> upnp);

  void OnMessage(rtc::Message* msg) override;

 private:
  bool HandleMessageUnchecked(const msgpack::object& msg);
  void HandleSetup(const MsgIntList& msg);
  void HandleSetupRsp();
  void HandleConnect(const MsgIntList& msg);
  void HandleDisconnect(const MsgDisconnect& msg);
  void HandleNetCheckComplete(const MsgIntList& msg);
  void HandleSetupV2(const MsgSetupV2& msg);
  void HandleSdp(const MsgSdp& msg);
  void TakePeerAddrs(const MsgIntList& msg);
  void TakeAddrEntries(const std::vector<MsgAddrEntry>& addrs, bool logChannel);
  void TakeSdpEntries(const MsgSdpRecord& sdp);
  void StartPeerCheck();
  void StampChannel();
  void SetDest(const rtc::SocketAddress& address);
  bool BindRandomPort();

  void OnLocalAddrReady(rtc::AsyncUdpNatSocket* s, const rtc::SocketAddress& source,
                        const rtc::SocketAddress& address, int netType);
  void OnFastP2PLocalAddrReady(rtc::AsyncUdpNatSocket* s, const rtc::SocketAddress& source,
                               const rtc::SocketAddress& address, int netType);
  void OnCheckNetComplete(rtc::AsyncUdpNatSocket* s, int result);
  void OnFastP2PCheckNetComplete(rtc::AsyncUdpNatSocket* s, int result);
  void OnRelayFailed(rtc::AsyncUdpNatSocket* s, int reason);
  void OnReadPacket(rtc::AsyncUdpNatSocket* s, const char* data, size_t size, const rtc::SocketAddress& from,
                    const rtc::PacketTime& time);
  void ReportFailure(int code);
  // True when `from` is one of the places the peer's media comes from.
  bool IsPeerSource(const rtc::SocketAddress& from) const;
  void DropStranger(const rtc::SocketAddress& from, const char* why);

  int SendMediaByChannel(int mediaType, const void* data, size_t n);
  // On the worker: sends one built datagram to the current destination.
  int SendDatagram(const std::string& datagram);

  void StartDetection();
  void OnDetectionResult(NatDetector* d, int natType, const std::vector<rtc::IPAddress>& responded,
                         const std::vector<uint16_t>& ports, const std::vector<int>& mask);
  void OnDetectionFailure(NatDetector* d);
  void OnUpnpMapped(Upnpc* u, int port);

  rtc::Thread* thread_;
  PeerConfig config_;
  std::atomic<int> state_{IDLE};
  PeerConnectionObserver* observer_ = nullptr;
  NatCheckObserver* natObserver_ = nullptr;
  std::atomic<bool> failed_{false};
  uint16_t localPort_ = 0;
  // The network check's own tables; calls borrow them.
  std::unique_ptr<rtc::NatRelayTables> ownTables_;
  rtc::NatRelayTables* tables_;
  // Declared before the socket, which keeps a pointer to it.
  rtc::NatCandidates remoteAddrs_;
  std::unique_ptr<rtc::AsyncUdpNatSocket> socket_;
  rtc::SocketAddress rtpDestAddr_;  // worker thread only
  std::atomic<bool> hasDest_{false};
  int bestNetType_ = 2;
  LocalAddrEntries localAddrs_{};
  uint32_t channel_ = 0;
  int natType_ = 1;
  std::vector<int> relayMask_;
  std::atomic<uint16_t> upnpPort_{0};
  bool forwardEnabled_ = false;
  rtc::SocketAddress forwardAddr_;
  bool remoteFixed_ = false;
  rtc::IPAddress deviceLanIp_;
  int64_t strangerDatagrams_ = 0;
  std::unique_ptr<Upnpc> upnp_;
  std::unique_ptr<NatDetector> natDetector_;
  int64_t pkgRecved_ = 0;
  int64_t totalRecved_ = 0;
  int64_t pkgSent_ = 0;
  int64_t totalSent_ = 0;
  MsgSdpRecord localSdp_;
  bool peerDisconnected_ = false;
};

}  // namespace tavrin
