// Received media packet classification (see media_packet.h).
#include "sdk/media/media_packet.h"

namespace tavrin {

// Masking off the marker bit maps RTCP types onto 64..95: a sender report's 0xC8 (200) becomes 72,
// so it counts as RTCP.
bool IsRtcpPacket(const uint8_t* data, uint32_t len) {
  if (data == nullptr || len < 2) return false;
  const uint8_t type = data[1] & 0x7F;
  return type >= 64 && type <= 95;
}

bool MediaPacketLengthOk(bool rtcp, uint32_t len) { return len >= (rtcp ? kMinRtcpLength : kMinRtpLength); }

// Reads without a bounds check: it relies on MediaPacketLengthOk, whose minimums of 8 and 12 cover
// bytes 4..7 and 8..11.
uint32_t ReadStreamId(const uint8_t* data, bool rtcp) {
  const uint8_t* p = data + (rtcp ? 4 : 8);
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | uint32_t{p[3]};
}

VideoStreamPacket ReadVideoStreamPacket(const uint8_t* data, uint32_t len, bool rtcp) {
  VideoStreamPacket packet;
  packet.streamId = ReadStreamId(data, rtcp);
  packet.rtcp = rtcp;
  // RTCP packets keep the default sequence.
  if (!rtcp) packet.sequence = static_cast<uint16_t>((data[2] << 8) | data[3]);
  packet.data = data;
  packet.length = len;
  return packet;
}

// For example, NTP 3900000000 gives 3900000000 - 2208988800 = 1691011200.
uint32_t NtpSecondsToUnix(uint32_t ntpSeconds) {
  if (ntpSeconds == 0) return 0;
  return ntpSeconds + 2085978496u;  // == ntpSeconds - 2208988800 modulo 2^32
}

// Front with 2 devices gives 1; front with 1 device, or back, gives 0.
int CameraDeviceIndex(bool front, int deviceCount) { return (front && deviceCount > 1) ? 1 : 0; }

}  // namespace tavrin
