// Pack and unpack functions of the peer messages, and the conversions
// between their address records and addresses.
#include "sdk/msg/peer_messages.h"

#include <arpa/inet.h>

#include <charconv>

namespace tavrin {
namespace {

// Reverses the byte order with shifts alone, so the result is the same on any host: 0x11223344
// becomes 0x44332211.
uint32_t Swap32(uint32_t v) {
  return (v >> 24) | ((v >> 8) & 0xFF00u) | ((v << 8) & 0xFF0000u) | (v << 24);
}

}  // namespace

// Only call requests (4 and 12) carry the call id. Any other id is packed through its body base,
// so 6 and 8 go out with five elements and no call id.
std::string PackPeerMsg(const MsgIntList& msg) {
  if (msg.msgId == kMsgCallRequest || msg.msgId == kMsgCallRequestHistory) return PackMsg(msg);
  return PackMsg(static_cast<const MsgIntListBody&>(msg));
}
std::string PackPeerMsg(const MsgDisconnect& msg) { return PackMsg(msg); }
std::string PackPeerMsg(const MsgSetupV2& msg) { return PackMsg(msg); }
std::string PackPeerMsg(const MsgSdp& msg) { return PackMsg(msg); }
std::string PackPeerMsg(const MsgReverseCall& msg) { return PackMsg(msg); }
std::string PackPeerMsg(const MsgIntPairList& msg) { return PackMsg(msg); }
std::string PackPeerMsg(const MsgRelayMaskList& msg) { return PackMsg(msg); }

// Each unpacker reads into a default-built record, so a MsgIntList starts with id kMsgCallRequest
// and call id 0 before the object's fields are read.
MsgIntList UnpackIntList(const msgpack::object& obj) { return UnpackMsg(obj, MsgIntList()); }
MsgDisconnect UnpackDisconnect(const msgpack::object& obj) { return UnpackMsg(obj, MsgDisconnect()); }
MsgSetupV2 UnpackSetupV2(const msgpack::object& obj) { return UnpackMsg(obj, MsgSetupV2()); }
MsgSdp UnpackSdp(const msgpack::object& obj) { return UnpackMsg(obj, MsgSdp()); }
MsgReverseCall UnpackReverseCall(const msgpack::object& obj) { return UnpackMsg(obj, MsgReverseCall()); }
MsgIntPairList UnpackIntPairList(const msgpack::object& obj) { return UnpackMsg(obj, MsgIntPairList()); }

// The wire value is the network-order bytes read as little-endian, which is
// the byte-swapped host-order number on any host.
uint32_t AddrToWire(uint32_t ipv4) { return Swap32(ipv4); }
uint32_t AddrFromWire(uint32_t wire) { return Swap32(wire); }
// The port is widened to 32 bits before the swap, so port 8080 (0x1F90) goes out as 0x901F0000.
uint32_t PortToWire(uint16_t port) { return Swap32(port); }

// A wire value with nonzero low bytes swaps above 0xFFFF and is refused. The port is written only
// on success.
bool PortFromWire(uint32_t wire, uint16_t* port) {
  uint32_t value = Swap32(wire);
  if (value > 0xFFFF) return false;
  *port = static_cast<uint16_t>(value);
  return true;
}

MsgAddrRecord MakeAddrRecord(uint16_t channel, uint32_t ipv4, uint16_t port) {
  MsgAddrRecord record;
  record.channel = std::to_string(channel);
  record.addr = AddrToWire(ipv4);
  record.port = PortToWire(port);
  return record;
}

MsgAddrEntry MakeAddrEntry(uint16_t channel, uint32_t ipv4, uint16_t port) {
  MsgAddrRecord empty;
  empty.channel = std::to_string(channel);
  // The second record keeps the channel text but leaves address and port at 0.
  return {MakeAddrRecord(channel, ipv4, port), empty};
}

uint16_t ParseChannelText(const std::string& text) {
  // At most ten digits keeps any value far below the uint64_t limit. The digit loop also refuses
  // signs and spaces.
  if (text.empty() || text.size() > 10) return kNoRelayChannel;
  for (char c : text) {
    if (c < '0' || c > '9') return kNoRelayChannel;
  }
  uint64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return kNoRelayChannel;
  // "16384" gives 0x4000 and is kept, while "16383" gives kNoRelayChannel.
  return IsValidRelayChannel(value) ? static_cast<uint16_t>(value) : kNoRelayChannel;
}

MsgSdpEntry MakeSdpEntry(uint32_t ipv4, uint16_t port) {
  MsgSdpEntry entry;
  entry.port = port;
  if (ipv4 != 0) {
    in_addr addr{};
    addr.s_addr = htonl(ipv4);
    char text[INET_ADDRSTRLEN] = {};
    if (inet_ntop(AF_INET, &addr, text, sizeof(text)) != nullptr) entry.ip = text;
  }
  return entry;
}

bool ParseSdpEntry(const MsgSdpEntry& entry, uint32_t* ipv4, uint16_t* port) {
  if (entry.ip.empty() || entry.port == 0) return false;
  // Text too long to be a dotted literal is refused before it is copied.
  if (entry.ip.size() >= INET_ADDRSTRLEN) return false;
  // A peer's text is only ever read as a dotted literal, never resolved.
  std::string text(entry.ip.c_str());  // an embedded NUL cuts the text short
  if (text.size() != entry.ip.size()) return false;
  in_addr addr{};
  // inet_pton returns 1 only for a well-formed dotted IPv4 address.
  if (inet_pton(AF_INET, text.c_str(), &addr) != 1) return false;
  *ipv4 = ntohl(addr.s_addr);
  *port = entry.port;
  return true;
}

}  // namespace tavrin
