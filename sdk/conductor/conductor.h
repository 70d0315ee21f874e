// Conductor: the SDK's call-control object. It owns "WorkerThread" and every
// networking and media component (signalling, peer connections, network
// check, DNS, NTP, media agent), places, answers and ends calls, and turns
// what its components report into numbered ConductorEvents for its observer.
//
// The entry object calls it on the user interface's thread. Operations
// marked "sync" run on "WorkerThread" while the caller waits; "posted" ones
// are queued there; the rest run on the calling thread.
#pragma once

#include <msgpack/object_fwd.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "sdk/include/conductor_settings.h"
#include "sdk/include/event_records.h"  // RtcpStats, shared with QztCallback
#include "sdk/include/peer_config.h"
#include "sdk/net/ntp_server_table.h"

namespace tavrin {

namespace rtc {
class Thread;
}
class MediaAgent;
class MediaAgentObserver;
class WriteReceipt;

enum ConductorEvent : int {
  SERVER_RESOLVE_FAILED = 0,
  SERVER_CONNECT_FAILED = 1,
  SERVER_CONNECTED = 2,
  SERVER_DISCONNECTED = 3,
  NAT_CHECK_RESULT = 4,     // packed message 21 (camera role)
  RECV_CALL = 5,            // "peer,text"
  RECV_DISCONN = 6,         // "peer,cause"
  NOTIFY_RESOLUTION = 7,    // "peer,width,height"
  TRANSPORT_READY = 9,      // "peer,localRtpPort"
  TRANSPORT_FAILED = 10,    // "peer,error"
  MD_ALARM = 13,            // motion value
  NO_PICTURE_ALARM = 14,
  SIGNAL_NOT_CONNECTED = 15,
  NTP_TIME = 16,            // time value
};

// Implemented by the SDK entry object; called on "WorkerThread" and, for the
// media reports, on engine threads. `context` is the creator's, unchanged.
class ConductorObserver {
 public:
  // `data` is the event's text, owned by the receiver; null for none.
  virtual void OnEvent(void* context, int event, std::unique_ptr<std::string> data) = 0;
  virtual void OnNotifyRtcp(void* context, RtcpStats stats) = 0;
  // A server or peer message the conductor does not consume; valid during
  // the call only.
  virtual void OnMessage(void* context, const msgpack::object& message) = 0;

 protected:
  ~ConductorObserver() = default;
};

class Conductor {
 public:
  virtual ~Conductor() = default;

  virtual void Connect(const std::string& server, uint16_t port) = 0;
  virtual void Disconnect() = 0;
  virtual void ConnectToPeer(const PeerConfig& config) = 0;  // sync
  virtual void DisconnectPeer(const std::string& peerId) = 0;  // sync
  virtual void AnswerCall(const std::string& peerId) = 0;  // sync
  virtual bool IsInCall() = 0;  // sync
  virtual void EnableLog(bool on) = 0;  // sync
  virtual void SetReservedFlag(int flag) = 0;
  virtual std::string GetSdkVersion() = 0;
  virtual void SetHeartbeatInterval(uint16_t seconds) = 0;
  // A direct call from the LAN device at `deviceIp`, the only address its
  // media is taken from.
  virtual void StartFactoryMediaRecv(const std::string& peerId, const std::string& deviceIp, uint16_t port) = 0;  // sync
  virtual void StopFactoryMediaRecv(const std::string& peerId) = 0;  // sync
  virtual void StartFactoryMediaSend(const std::string& ip, uint16_t port) = 0;  // sync
  virtual void StopFactoryMediaSend() = 0;  // sync
  virtual void ForwardDataTo(const std::string& peerId, const std::string& ip, uint16_t port) = 0;  // sync
  virtual int GetCallid(const std::string& peerId) = 0;  // sync
  // The UDP port the peer's connection actually bound (a factory receive
  // asked for port 0 or a busy one gets another); 0 without a socket.
  virtual uint16_t GetLocalPort(const std::string& peerId) = 0;  // sync
  // Stops everything; the conductor may be destroyed afterwards.
  virtual void Release() = 0;
  virtual void SetLocalID(const std::string& localId, const std::string& callerId) = 0;
  virtual std::string GetCallerId() = 0;
  virtual void SetRelayList(const std::vector<std::string>& addresses, const std::vector<uint16_t>& ports) = 0;
  // The media agent, or null (logged) when there is none.
  virtual MediaAgent* GetMedia() = 0;
  virtual void StartConnectLoop(const PeerConfig& config) = 0;  // posted

  // A packed signalling message to the server (the media agent's observer
  // operation, reachable here for the entry object): true when the
  // connection accepted it; raises SIGNAL_NOT_CONNECTED when it is down.
  virtual bool SendMsg(const std::string& packed) = 0;
  // As SendMsg; `receipt` then learns whether the message's bytes were
  // written or it was dropped unwritten (sdk/signal/write_receipt.h).
  virtual bool SendTracked(const std::string& packed, std::shared_ptr<WriteReceipt> receipt) = 0;
  // Requests that may wait behind every other message, replacing what still
  // waits of the previous batch (the follow-ups after a device list).
  virtual bool SendBackground(const std::vector<std::string>& packed) = 0;
};

// `mode` is 0 (client) or 1 (camera); `context` comes back unchanged with
// every observer call; `noMedia` gives a media agent without media; `logOff`
// leaves the log closed until EnableLog(true).
std::unique_ptr<Conductor> CreateConductor(ConductorObserver* observer, int mode, const std::string& workDir,
                                           void* context, bool noMedia, bool logOff,
                                           const ConductorSettings& settings = {});

}  // namespace tavrin
