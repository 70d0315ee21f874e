// RTP fixed header codec (RFC 3550 section 5.1), shared by the voice and video
// channels. Parsing validates everything it reads: version 2, the CSRC list,
// the header extension's length and the padding count must all lie inside the
// packet, and the payload bounds are derived from them, so a view returned by
// ParseRtpPacket never points outside the caller's buffer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace tavrin::webrtc {

inline constexpr size_t kRtpHeaderSize = 12;
inline constexpr int kRtpMaxCsrcs = 15;

struct RtpHeader {
  bool marker = false;
  uint8_t payloadType = 0;
  uint16_t sequenceNumber = 0;
  uint32_t timestamp = 0;
  uint32_t ssrc = 0;
  uint8_t numCsrcs = 0;
  uint32_t csrcs[kRtpMaxCsrcs] = {};
  // Extension profile and its length in bytes (words × 4); 0 when absent.
  bool hasExtension = false;
  uint16_t extensionProfile = 0;
  size_t extensionLength = 0;
  size_t headerLength = 0;   // fixed header + CSRCs + extension
  size_t paddingLength = 0;  // trailing padding bytes, count byte included
};

// A parsed packet: the header and the payload as a view into the input.
struct RtpPacketView {
  RtpHeader header;
  const uint8_t* payload = nullptr;
  size_t payloadLength = 0;
};

enum class RtpParseResult {
  kOk = 0,
  kTooShort,
  kBadVersion,
  kCsrcOverrun,
  kExtensionOverrun,
  kBadPadding,
};

const char* RtpParseResultName(RtpParseResult result);

// Parses `data` (len bytes). On kOk `view` holds the header and the payload
// bounds; on any failure `view` is left in an unspecified state.
RtpParseResult ParseRtpPacket(const uint8_t* data, size_t len, RtpPacketView* view);

// Writes the 12-byte fixed header plus CSRCs (no extension, no padding) of
// `header` followed by `payload`.
std::vector<uint8_t> BuildRtpPacket(const RtpHeader& header, const uint8_t* payload,
                                    size_t payloadLength);

// The RTCP/RTP demultiplexing test of RFC 5761: packet types 192..223 with
// the marker bit folded in (second byte & 0x7F in 64..95) are RTCP.
inline bool IsRtcpPacket(const uint8_t* data, size_t len) {
  if (len < 2) return false;
  const uint8_t pt = data[1] & 0x7F;
  return pt >= 64 && pt <= 95;
}

}  // namespace tavrin::webrtc
