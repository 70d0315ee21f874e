// Fuzzes the H.264 RTP depacketizer and the packet record: no read outside
// the payload, and whatever is accepted fits the record or is refused.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "engine/h264_depacketizer.h"

using namespace tavrin::webrtc;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  H264ParsedPayload parsed;
  if (!RtpDepacketizerH264::Parse(data, size, size > 0 && (data[0] & 0x80) != 0, &parsed)) return 0;
  if (parsed.data.empty()) std::abort();
  // A STAP-A grows by two bytes per unit (a 4-byte start code for a 2-byte
  // length) and a unit takes at least 3 bytes; anything else never grows.
  if (parsed.data.size() > size + 2 * (size / 3) + 4) std::abort();
  VCMPacket packet;
  const bool fits = packet.Assign(parsed.data.data(), parsed.data.size());
  if (fits != (parsed.data.size() <= VCMPacket::kMaxPayloadSize)) std::abort();
  return 0;
}
