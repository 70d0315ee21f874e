// One received video RTP packet as the jitter buffer keeps it: the header
// fields, the H.264 description from the depacketizer and its own copy of
// the payload in a fixed array. Invariant: sizeBytes <= kMaxPayloadSize; a
// payload that would not fit is refused by Assign (never copied past it).
#pragma once
#include <cstddef>
#include <cstdint>

namespace tavrin::webrtc {

// Frame types of the receive path.
enum VideoPacketFrameType : uint8_t { kFrameEmpty = 0, kFrameKey = 3, kFrameDelta = 4 };

// Codec of a received packet.
enum VideoPacketCodec : uint8_t { kPacketCodecVP8 = 0, kPacketCodecH264 = 2, kPacketCodecUnknown = 7 };

// The H.264 part of the RTP video header.
struct RtpVideoHeaderH264 {
  bool aggregation = false;
  bool singleNalu = false;
  bool startsNalUnit = false;
  uint8_t nalType = 0;
};

struct VCMPacket {
  static constexpr size_t kMaxPayloadSize = 1442;

  // Copies `len` bytes of payload; false (and nothing copied) when they do
  // not fit.
  bool Assign(const uint8_t* payload, size_t len);

  uint8_t payloadType = 0;
  uint32_t timestamp = 0;
  int64_t ntpTimeMs = 0;
  uint16_t seqNum = 0;
  uint8_t data[kMaxPayloadSize];
  size_t sizeBytes = 0;
  bool markerBit = false;
  VideoPacketFrameType frameType = kFrameEmpty;
  VideoPacketCodec codec = kPacketCodecUnknown;
  bool isFirstPacket = false;
  bool insertStartCode = false;
  int width = 0;
  int height = 0;
  RtpVideoHeaderH264 h264;
  int64_t arrivalMs = 0;
  bool retransmitted = false;
};

}  // namespace tavrin::webrtc
