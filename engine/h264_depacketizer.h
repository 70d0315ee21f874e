// Reads the H.264 RTP payload formats a device sends (RFC 6184): single NAL
// unit packets, FU-A fragments and STAP-A aggregates. Every length is
// checked before it is read: an FU-A needs its two header bytes and at least
// one byte of data, a STAP-A at least one non-empty unit whose length lies
// inside the packet; anything else is refused. A STAP-A is split into its
// units, joined by four-byte start codes, so the decoder sees each unit.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>
#include "engine/video_packet.h"

namespace tavrin::webrtc {

struct H264ParsedPayload {
  VideoPacketFrameType frameType = kFrameDelta;
  bool isFirstPacket = false;
  RtpVideoHeaderH264 h264;
  // The bytes to store: the NAL unit (FU-A start: with its rebuilt header),
  // a continuation fragment, or the aggregated units joined by start codes.
  std::vector<uint8_t> data;
};

class RtpDepacketizerH264 {
 public:
  static constexpr uint8_t kStapA = 24;
  static constexpr uint8_t kFuA = 28;

  // `rtpFirstPacket` is the RTP layer's first-packet decision. False for a
  // payload that breaks the format.
  static bool Parse(const uint8_t* payload, size_t len, bool rtpFirstPacket,
                    H264ParsedPayload* out);

  static bool IsKeyNalType(uint8_t type) { return type == 5 || type == 6 || type == 7 || type == 8; }
};

}  // namespace tavrin::webrtc
