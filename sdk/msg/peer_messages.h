// Peer messages: what the two ends of a call exchange through the server
// (call set-up, set-up response, connect, disconnect, set-up v2, SDP, reverse
// calls, the camera role's NAT check result), their nested address and SDP
// records, and the helpers that turn those records into addresses.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <msgpack/object_fwd.hpp>

#include "sdk/msg/msg_fields.h"
#include "sdk/msg/msg_header.h"
#include "sdk/msg/signal_answers.h"

namespace tavrin {

enum PeerMsgId : int32_t {
  kMsgCallRequest = 4,
  kMsgSetupRsp = 5,
  kMsgConnect = 6,
  kMsgDisconnect = 7,
  kMsgNetCheckComplete = 8,
  kMsgReverseCall = 10,
  kMsgCallRequestHistory = 12,
  kMsgNatCheckResult = 21,
  kMsgSetupV2 = 22,
  kMsgSetupV2History = 23,
  kMsgSdp = 24,
  kMsgReverseCallFast = 25,
};

// Relay channel numbers are valid from 0x4000 to 0x7FFF; 0 stands for none.
inline constexpr uint16_t kMinRelayChannel = 0x4000;
inline constexpr uint16_t kMaxRelayChannel = 0x7FFF;
inline constexpr uint16_t kNoRelayChannel = 0;
inline bool IsValidRelayChannel(uint64_t channel) {
  return channel >= kMinRelayChannel && channel <= kMaxRelayChannel;
}

// One candidate: channel as decimal text, address and port byte-swapped
// (their network-order bytes read as a little-endian 32-bit number).
struct MsgAddrRecord {
  std::string channel;
  uint32_t addr = 0;
  uint32_t port = 0;
  static constexpr auto Fields() {
    return MsgFields(&MsgAddrRecord::channel, &MsgAddrRecord::addr, &MsgAddrRecord::port);
  }
};
// Two records: the candidate, then the same channel with address and port 0.
using MsgAddrEntry = std::vector<MsgAddrRecord>;
template <>
inline constexpr uint32_t kMsgListBound<MsgAddrRecord> = 2;
// Candidate lists hold one address entry per NetType.
template <>
inline constexpr uint32_t kMsgListBound<MsgAddrEntry> = 3;

// A candidate of the fast variant: dotted IPv4 text and port.
struct MsgSdpEntry {
  std::string ip;
  uint16_t port = 0;
  static constexpr auto Fields() { return MsgFields(&MsgSdpEntry::ip, &MsgSdpEntry::port); }
};
// One SDP entry per NetType.
template <>
inline constexpr uint32_t kMsgListBound<MsgSdpEntry> = 3;

// The best path type known to the sender and one entry per NetType.
struct MsgSdpRecord {
  uint8_t netType = 2;
  std::vector<MsgSdpEntry> entries = std::vector<MsgSdpEntry>(3);
  static constexpr auto Fields() { return MsgFields(&MsgSdpRecord::netType, &MsgSdpRecord::entries); }
};

// 6 and 8 (5 elements): chosen NetType and the sender's candidates.
struct MsgIntListBody : MsgHeader {
  explicit MsgIntListBody(int32_t id) : MsgHeader(id) {}
  int32_t netType = 0;  // 0 in a call request
  std::vector<MsgAddrEntry> addrs;  // indexed by NetType
  static constexpr auto Fields() { return MsgFields(&MsgIntListBody::netType, &MsgIntListBody::addrs); }
};

// 4 and 12 (6 elements): the body plus the call id. 6 and 8 are read into
// this record too (call id 0) and packed without the call id.
struct MsgIntList : MsgIntListBody {
  explicit MsgIntList(int32_t id = kMsgCallRequest) : MsgIntListBody(id) {}
  uint32_t callId = 0;
  static constexpr auto Fields() {
    return MsgFieldsCat(MsgIntListBody::Fields(), MsgFields(&MsgIntList::callId));
  }
};

// 7.
struct MsgDisconnect : MsgHeader {
  MsgDisconnect() : MsgHeader(kMsgDisconnect) {}
  int32_t cause = 0;  // this client sends kHangUpCause
  uint32_t callId = 0;
  static constexpr auto Fields() { return MsgFields(&MsgDisconnect::cause, &MsgDisconnect::callId); }
};
inline constexpr int32_t kHangUpCause = 11;

// 22 and 23.
struct MsgSetupV2 : MsgHeader {
  explicit MsgSetupV2(int32_t id = kMsgSetupV2) : MsgHeader(id) {}
  uint32_t callId = 0;
  std::string audioCodec;  // "opus", "pcmu" or "g729"
  std::string videoCodec;  // "h264" or "vp8"
  uint16_t channel = 0;    // the sender's relay channel
  MsgSdpRecord sdp;
  std::string localId;
  static constexpr auto Fields() {
    using M = MsgSetupV2;
    return MsgFields(&M::callId, &M::audioCodec, &M::videoCodec, &M::channel, &M::sdp, &M::localId);
  }
};

// 24.
struct MsgSdp : MsgHeader {
  MsgSdp() : MsgHeader(kMsgSdp) {}
  uint32_t callId = 0;
  MsgSdpRecord sdp;
  static constexpr auto Fields() { return MsgFields(&MsgSdp::callId, &MsgSdp::sdp); }
};

// 10 (not sent by this client).
struct MsgReverseCall : MsgHeader {
  MsgReverseCall() : MsgHeader(kMsgReverseCall) {}
  bool history = false;
  bool flag = false;  // the sender sets it; not read here
  uint32_t value = 0;
  uint8_t natType = 0;
  std::vector<uint32_t> relayMask;
  static constexpr auto Fields() {
    using M = MsgReverseCall;
    return MsgFields(&M::history, &M::flag, &M::value, &M::natType, &M::relayMask);
  }
};

// 25 (not sent by this client).
struct MsgIntPairList : MsgHeader {
  MsgIntPairList() : MsgHeader(kMsgReverseCallFast) {}
  uint32_t callId = 0;
  bool history = false;
  std::vector<uint32_t> relayMask;
  static constexpr auto Fields() {
    return MsgFields(&MsgIntPairList::callId, &MsgIntPairList::history, &MsgIntPairList::relayMask);
  }
};

// Pack functions. PackPeerMsg(MsgIntList) writes the call id only for 4
// and 12. The set-up response (5) is a header: PackMsgHeader.
std::string PackPeerMsg(const MsgIntList& msg);
std::string PackPeerMsg(const MsgDisconnect& msg);
std::string PackPeerMsg(const MsgSetupV2& msg);
std::string PackPeerMsg(const MsgSdp& msg);
std::string PackPeerMsg(const MsgReverseCall& msg);
std::string PackPeerMsg(const MsgIntPairList& msg);
std::string PackPeerMsg(const MsgRelayMaskList& msg);  // 21 of the camera role

// Unpack functions (throw MsgBadCast).
MsgIntList UnpackIntList(const msgpack::object& obj);
MsgDisconnect UnpackDisconnect(const msgpack::object& obj);
MsgSetupV2 UnpackSetupV2(const msgpack::object& obj);
MsgSdp UnpackSdp(const msgpack::object& obj);
MsgReverseCall UnpackReverseCall(const msgpack::object& obj);
MsgIntPairList UnpackIntPairList(const msgpack::object& obj);

// Address and port in the byte-swapped wire form and back. Addresses are
// host-order IPv4 numbers (192.168.0.1 is 0xC0A80001).
uint32_t AddrToWire(uint32_t ipv4);
uint32_t AddrFromWire(uint32_t wire);
uint32_t PortToWire(uint16_t port);
// False when the swapped value does not fit a port.
bool PortFromWire(uint32_t wire, uint16_t* port);

// An address record for a candidate (channel as decimal text).
MsgAddrRecord MakeAddrRecord(uint16_t channel, uint32_t ipv4, uint16_t port);
// The two-record address entry for a candidate.
MsgAddrEntry MakeAddrEntry(uint16_t channel, uint32_t ipv4, uint16_t port);

// Reads a channel text as a decimal number. Anything but plain digits whose
// value lies in 0x4000..0x7FFF gives kNoRelayChannel (not valid).
uint16_t ParseChannelText(const std::string& text);

// An SDP entry for an address; an address of 0 gives empty text.
MsgSdpEntry MakeSdpEntry(uint32_t ipv4, uint16_t port);
// True when the entry is present: its text is an IPv4 literal in dotted
// form (never looked up as a name) and its port is not 0.
bool ParseSdpEntry(const MsgSdpEntry& entry, uint32_t* ipv4, uint16_t* port);

}  // namespace tavrin
