// Wire format of the NAT messages (binding, relay channel, bind, release):
// a 20-byte header (type, length of what follows, magic cookie, 12-byte
// transaction id) and type-length-value attributes, all big-endian.
//
// Two modes: standard (cookie 0x2112A442; lengths are exact, padding 0x00,
// a reader advances by the length rounded up to 4; a CRC-32 attribute ends
// the message) and private (cookie 0x8BB80EE8; text lengths are written
// rounded up to 4 with blank padding, a reader advances by the length field
// exactly). Everything this program builds is private; standard messages
// are only read.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tavrin {

inline constexpr uint32_t kNatCookieStandard = 0x2112A442;
inline constexpr uint32_t kNatCookiePrivate = 0x8BB80EE8;
inline constexpr size_t kNatHeaderSize = 20;
inline constexpr size_t kNatTransactionIdSize = 12;
// Longest text (USERNAME, PASSWORD, REALM, NONCE, SOFTWARE, error reason)
// kept when reading or stored by a setter.
inline constexpr size_t kNatMaxText = 128;
inline constexpr size_t kNatMaxUnknownAttributes = 16;

// Message types.
inline constexpr uint16_t kStunBindingRequest = 0x0001;
inline constexpr uint16_t kStunSharedSecretRequest = 0x0002;
inline constexpr uint16_t kStunBindingResponse = 0x0101;
inline constexpr uint16_t kStunSharedSecretResponse = 0x0102;
inline constexpr uint16_t kStunBindingErrorResponse = 0x0111;
inline constexpr uint16_t kStunSharedSecretErrorResponse = 0x0112;
inline constexpr uint16_t kTurnAllocateRequest = 0x0003;
inline constexpr uint16_t kTurnReleaseRequest = 0x0009;
inline constexpr uint16_t kTurnChannelRequest = 0x000A;
inline constexpr uint16_t kTurnBindRequest = 0x000B;
inline constexpr uint16_t kTurnRequest000C = 0x000C;
inline constexpr uint16_t kTurnReleaseResponse = 0x0109;
inline constexpr uint16_t kTurnChannelResponse = 0x010A;
inline constexpr uint16_t kTurnBindResponse = 0x010B;
// An answer's type is its request's type plus this.
inline constexpr uint16_t kNatAnswerOffset = 0x0100;

// Attribute types as written.
inline constexpr uint16_t kAttrMappedAddress = 0x0001;
inline constexpr uint16_t kAttrResponseAddress = 0x0002;
inline constexpr uint16_t kAttrChangeRequest = 0x0003;
inline constexpr uint16_t kAttrSourceAddress = 0x0004;
inline constexpr uint16_t kAttrChangedAddress = 0x0005;
inline constexpr uint16_t kAttrUsername = 0x0006;
inline constexpr uint16_t kAttrPassword = 0x0007;
inline constexpr uint16_t kAttrMessageIntegrity = 0x0008;
inline constexpr uint16_t kAttrErrorCode = 0x0009;
inline constexpr uint16_t kAttrUnknownAttributes = 0x000A;
inline constexpr uint16_t kAttrReflectedFrom = 0x000B;
inline constexpr uint16_t kAttrChannelNumber = 0x000C;
inline constexpr uint16_t kAttrLifetime = 0x000D;
inline constexpr uint16_t kAttrAlternateServerOld = 0x000E;
inline constexpr uint16_t kAttrAllocationId = 0x000F;
inline constexpr uint16_t kAttrBandwidth = 0x0010;
inline constexpr uint16_t kAttrPeerAddress = 0x0011;
inline constexpr uint16_t kAttrPeerAddress2 = 0x0012;
inline constexpr uint16_t kAttrData = 0x0013;
inline constexpr uint16_t kAttrRealm = 0x0014;
inline constexpr uint16_t kAttrNonce = 0x0015;
inline constexpr uint16_t kAttrRelayedAddress = 0x0016;
inline constexpr uint16_t kAttrIgnored0018 = 0x0018;
inline constexpr uint16_t kAttrRequestedTransport = 0x0019;
inline constexpr uint16_t kAttrXorMappedAddress = 0x0020;
inline constexpr uint16_t kAttrXorOnly = 0x0021;
inline constexpr uint16_t kAttrSoftwareOld = 0x0022;  // an address in relay messages
inline constexpr uint16_t kAttrCrc = 0x0023;
inline constexpr uint16_t kAttrXorMappedAddressOld = 0x8020;
inline constexpr uint16_t kAttrSoftware = 0x8022;
inline constexpr uint16_t kAttrAlternateServer = 0x8023;

// The binding (STUN) family and the relay (TURN-style) family.
bool IsStunMessageType(uint16_t type);
bool IsTurnMessageType(uint16_t type);
// Types whose relay-message encoding carries MESSAGE-INTEGRITY.
bool NatTypeNeedsIntegrity(uint16_t type);

}  // namespace tavrin
