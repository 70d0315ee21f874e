// Probes that sort a received datagram before any decoding: a relay-family
// NAT message, a binding-family NAT message, or neither (media data). A
// media datagram starts with its relay channel 0x4000..0x7FFF, which is no
// NAT message type, so media never passes either probe.
#pragma once

#include <cstddef>

namespace tavrin {

// Length and type of the binding family; a standard-cookie message must also
// end in a matching CRC attribute, except an answer, which may end in another.
bool IsStunPacket(const void* data, size_t length);
// At least 28 bytes, length adding up, a relay-family type.
bool IsTurnPacket(const void* data, size_t length);

}  // namespace tavrin
