// The two datagram probes of the NAT socket's receive path.
#include "sdk/p2p/nat_probe.h"

#include <cstdint>

#include "base/crc32.h"
#include "sdk/p2p/nat_message_format.h"

namespace tavrin {
namespace {

uint16_t Be16(const uint8_t* p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }
uint32_t Be32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 | static_cast<uint32_t>(p[2]) << 8 | p[3];
}

// The header's length field accounts for every byte after the header.
bool LengthAddsUp(const uint8_t* p, size_t length, size_t minimum) {
  return length >= minimum && length == static_cast<size_t>(Be16(p + 2)) + kNatHeaderSize;
}

}  // namespace

bool IsStunPacket(const void* data, size_t length) {
  const auto* p = static_cast<const uint8_t*>(data);
  if (!LengthAddsUp(p, length, kNatHeaderSize)) return false;
  const uint16_t type = Be16(p);
  if (!IsStunMessageType(type)) return false;
  if (Be32(p + 4) != kNatCookieStandard) return true;
  if (length < 28) return false;
  const uint8_t* last = p + length - 8;
  if (Be16(last) == kAttrCrc) {
    return Be16(last + 2) == 4 && Be32(last + 4) == rtc::ComputeCrc32(p, length - 8);
  }
  return (type & 0x0100) != 0;  // 0x0101, 0x0102, 0x0111, 0x0112
}

bool IsTurnPacket(const void* data, size_t length) {
  const auto* p = static_cast<const uint8_t*>(data);
  return LengthAddsUp(p, length, 28) && IsTurnMessageType(Be16(p));
}

}  // namespace tavrin
