/*
 * Checks and unpacks H.264 RTP payloads into the bytes the receive path stores, plus the frame
 * type, NAL type and first-packet flag it needs. Parse picks the packet kind from the low five
 * bits of the first byte: single units are copied whole, FU-A fragments lose their two header
 * bytes (the start fragment gets the unit's header back), and STAP-A aggregates go through
 * ParseStapA. VCMPacket::Assign copies such bytes into a packet's fixed-size store.
 */
#include "engine/h264_depacketizer.h"

#include <cstring>

namespace tavrin::webrtc {

bool VCMPacket::Assign(const uint8_t* payload, size_t len) {
  // Refuses rather than truncates a payload that does not fit; with len 0 no copy is made, so
  // `payload` may then be null.
  if (len > kMaxPayloadSize) return false;
  if (len > 0) std::memcpy(data, payload, len);
  sizeBytes = len;
  return true;
}

namespace {

bool ParseStapA(const uint8_t* payload, size_t len, H264ParsedPayload* out) {
  static constexpr uint8_t kStartCode[] = {0, 0, 0, 1};
  // Starts at 1 to skip the STAP-A header byte; each unit is a two-byte big-endian length followed
  // by that many bytes.
  size_t offset = 1;
  bool any = false;
  while (offset < len) {
    // A single trailing byte cannot hold a length, so the whole payload is refused.
    if (len - offset < 2) return false;
    const size_t unit = (static_cast<size_t>(payload[offset]) << 8) | payload[offset + 1];
    offset += 2;
    if (unit == 0 || unit > len - offset) return false;
    if (!any) {
      // The first unit's type names the packet and gets no start code before it; each later unit
      // is preceded by one.
      out->h264.nalType = payload[offset] & 0x1F;
    } else {
      out->data.insert(out->data.end(), kStartCode, kStartCode + 4);
    }
    bool key = RtpDepacketizerH264::IsKeyNalType(payload[offset] & 0x1F);
    // Any key unit makes the whole aggregate a key frame.
    if (key) out->frameType = kFrameKey;
    out->data.insert(out->data.end(), payload + offset, payload + offset + unit);
    offset += unit;
    any = true;
  }
  return any;
}

}  // namespace

bool RtpDepacketizerH264::Parse(const uint8_t* payload, size_t len, bool rtpFirstPacket,
                                H264ParsedPayload* out) {
  *out = H264ParsedPayload{};
  if (payload == nullptr || len == 0) return false;
  const uint8_t type = payload[0] & 0x1F;
  // Accepts types 1 to 24 and 28; 0, 25 to 27 and 29 to 31 are refused.
  if (type == 0 || type > kFuA || (type > kStapA && type < kFuA)) return false;
  if (type == kFuA) {
    // Needs the FU indicator, the FU header and at least one data byte.
    if (len < 3) return false;
    const bool start = (payload[1] & 0x80) != 0;
    const uint8_t fragmented = payload[1] & 0x1F;
    out->frameType = IsKeyNalType(fragmented) ? kFrameKey : kFrameDelta;
    out->h264.startsNalUnit = start;
    out->h264.nalType = fragmented;
    // A start fragment of any type but 5 starts a frame; for a type-5 start fragment only the RTP
    // layer's decision counts.
    out->isFirstPacket = rtpFirstPacket || (start && fragmented != 5);
    if (start) {
      out->data.reserve(len - 1);
      // Rebuilds the unit's header from the F and NRI bits of the FU indicator and the type from
      // the FU header.
      out->data.push_back(static_cast<uint8_t>((payload[0] & 0xE0) | fragmented));
      out->data.insert(out->data.end(), payload + 2, payload + len);
    } else {
      out->data.assign(payload + 2, payload + len);
    }
    return true;
  }
  out->h264.singleNalu = true;
  out->h264.startsNalUnit = true;
  out->isFirstPacket = rtpFirstPacket;
  if (type == kStapA) {
    out->h264.aggregation = true;
    out->frameType = kFrameDelta;
    return ParseStapA(payload, len, out);
  }
  out->h264.nalType = type;
  out->frameType = IsKeyNalType(type) ? kFrameKey : kFrameDelta;
  out->data.assign(payload, payload + len);
  return true;
}

}  // namespace tavrin::webrtc
