// The message-type families of the NAT messages.
#include "sdk/p2p/nat_message_format.h"

#include <algorithm>
#include <array>

namespace tavrin {

// Six binding types: two requests, each request plus 0x0100 as its answer, and each request plus
// 0x0110 as its error answer.
bool IsStunMessageType(uint16_t type) {
  static constexpr std::array<uint16_t, 6> kTypes = {0x0001, 0x0002, 0x0101, 0x0102, 0x0111, 0x0112};
  return std::find(kTypes.begin(), kTypes.end(), type) != kTypes.end();
}

// The relay family lists its error answers separately rather than deriving them from the requests.
bool IsTurnMessageType(uint16_t type) {
  static constexpr std::array<uint16_t, 20> kTypes = {
      0x0003, 0x0004, 0x0006, 0x0009, 0x000A, 0x000B, 0x000C,  // requests
      0x0103, 0x0104, 0x0106, 0x0109, 0x010A, 0x010B, 0x010C,  // success answers
      0x0113, 0x0114, 0x0115, 0x0116, 0x0117, 0x0119};         // error answers
  return std::find(kTypes.begin(), kTypes.end(), type) != kTypes.end();
}

// Holds binding and shared-secret types with their answers and four relay requests with their
// answers; every error answer returns false.
bool NatTypeNeedsIntegrity(uint16_t type) {
  static constexpr std::array<uint16_t, 12> kTypes = {0x0001, 0x0002, 0x0101, 0x0102, 0x0003, 0x0004,
                                                      0x0006, 0x0009, 0x0103, 0x0104, 0x0106, 0x0109};
  return std::find(kTypes.begin(), kTypes.end(), type) != kTypes.end();
}

}  // namespace tavrin
