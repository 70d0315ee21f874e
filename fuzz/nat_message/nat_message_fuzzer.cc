// Fuzzes the NAT socket's view of a datagram: both probes, decoding as a
// binding and as a relay message, and re-encoding what decoded. No input may
// crash; the two probes never both take one datagram.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "sdk/p2p/nat_probe.h"
#include "sdk/p2p/turn_message.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const bool turn = tavrin::IsTurnPacket(data, size);
  const bool stun = tavrin::IsStunPacket(data, size);
  if (turn && stun) std::abort();
  static uint8_t out[70000];
  size_t n = 0;
  tavrin::StunMessage binding;
  if (binding.Decode(data, size)) binding.Encode(out, sizeof(out), &n);
  tavrin::TurnMessage relay;
  if (relay.Decode(data, size)) {
    relay.Encode(out, 2048, &n);  // the socket's buffer
    relay.Encode(out, sizeof(out), &n);
  }
  return 0;
}
