// PeerConnectionObserver: what a call's PeerConnection reports to its owner
// (the conductor). Calls come on the worker thread that runs the connection.
#pragma once

#include <cstddef>
#include <cstdint>

#include "sdk/p2p/local_addr_entries.h"
#include "sdk/msg/peer_messages.h"

namespace tavrin {

class PeerConnection;

class PeerConnectionObserver {
 public:
  virtual ~PeerConnectionObserver() = default;
  // A media datagram arrived; `data` (header removed) is valid during the call.
  virtual void OnMediaPacket(PeerConnection* pc, int mediaType, const char* data, size_t length) = 0;
  // Relay mode: own candidates complete; send the call request.
  virtual void OnAddrReady(PeerConnection* pc, const LocalAddrEntries& addrs) = 0;
  // The connectivity check found a path: NetCheckComplete (relay mode) or
  // CONNECT (probing) goes to the peer.
  virtual void OnNetCheckComplete(PeerConnection* pc, const LocalAddrEntries& addrs, int bestNetType) = 0;
  // Fast variant, relay mode: own candidates complete; send set-up V2.
  virtual void OnReadyToCall(PeerConnection* pc, const MsgSdpRecord& sdp) = 0;
  // Fast variant: a better own NetType appeared; send SDP.
  virtual void OnUpdateSdp(PeerConnection* pc, const MsgSdpRecord& sdp) = 0;
  virtual void OnTransportReady(PeerConnection* pc) = 0;
  // 0 socket not created, 1 check gave up, a socket errno of a failed send,
  // or the socket's relay failure reason.
  virtual void OnTransportFailed(PeerConnection* pc, int code) = 0;
  // At Close: datagrams and bytes received and sent, headers included.
  virtual void OnTrafficStats(PeerConnection* pc, const int64_t* pkgRecved, const int64_t* totalRecved,
                              const int64_t* pkgSent, const int64_t* totalSent) = 0;
};

}  // namespace tavrin
