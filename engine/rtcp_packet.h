// RTCP compound packet codec (RFC 3550 sections 6.4-6.6, RFC 4585 generic
// NACK and PLI), shared by the voice and video channels. Every length is
// checked against the enclosing packet before it is read: a sub-packet's
// declared length must fit the datagram, report blocks, SDES items, BYE
// reasons and feedback items must fit their sub-packet, padding may only
// close the last one. Unknown packet types are skipped by their length.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace tavrin::webrtc {

enum RtcpPacketType : uint8_t {
  kRtcpSr = 200,
  kRtcpRr = 201,
  kRtcpSdes = 202,
  kRtcpBye = 203,
  kRtcpApp = 204,
  kRtcpRtpfb = 205,
  kRtcpPsfb = 206,
};

struct RtcpReportBlock {
  uint32_t sourceSsrc = 0;
  uint8_t fractionLost = 0;
  int32_t cumulativeLost = 0;  // 24-bit signed on the wire
  uint32_t extendedHighestSeq = 0;
  uint32_t jitter = 0;
  uint32_t lastSr = 0;           // middle 32 bits of the last SR's NTP time
  uint32_t delaySinceLastSr = 0; // 1/65536 s
};

struct RtcpSenderReport {
  uint32_t senderSsrc = 0;
  uint32_t ntpSeconds = 0;
  uint32_t ntpFraction = 0;
  uint32_t rtpTimestamp = 0;
  uint32_t packetCount = 0;
  uint32_t octetCount = 0;
  std::vector<RtcpReportBlock> blocks;
};

struct RtcpReceiverReport {
  uint32_t senderSsrc = 0;
  std::vector<RtcpReportBlock> blocks;
};

struct RtcpSdesChunk {
  uint32_t ssrc = 0;
  std::string cname;  // empty when the chunk carries no CNAME item
};

struct RtcpBye {
  std::vector<uint32_t> ssrcs;
  std::string reason;
};

struct RtcpNack {
  uint32_t senderSsrc = 0;
  uint32_t mediaSsrc = 0;
  std::vector<uint16_t> sequenceNumbers;
};

struct RtcpPli {
  uint32_t senderSsrc = 0;
  uint32_t mediaSsrc = 0;
};

// One compound packet, its parts grouped by kind. Built in this order: SR,
// RR, SDES, BYE, NACK, PLI.
struct RtcpCompound {
  std::vector<RtcpSenderReport> senderReports;
  std::vector<RtcpReceiverReport> receiverReports;
  std::vector<RtcpSdesChunk> sdes;
  std::vector<RtcpBye> byes;
  std::vector<RtcpNack> nacks;
  std::vector<RtcpPli> plis;
};

inline constexpr size_t kRtcpMaxReportBlocks = 31;
inline constexpr size_t kRtcpMinPacketSize = 8;
// Sequence numbers taken from one NACK (repeats count once); our receivers
// ask for at most 250.
inline constexpr size_t kRtcpMaxNackSequenceNumbers = 256;

enum class RtcpParseResult {
  kOk = 0,
  kTooShort,
  kBadVersion,
  kLengthOverrun,
  kBadPadding,
  kBadBody,
};

const char* RtcpParseResultName(RtcpParseResult result);

// Parses a whole compound datagram into `out` (cleared first). Any fault
// rejects the whole datagram.
RtcpParseResult ParseRtcpCompound(const uint8_t* data, size_t len, RtcpCompound* out);

// Serialises `packet`; report blocks beyond 31 per report, SDES text beyond
// 255 bytes and NACK lists are split or trimmed to what the format can hold.
std::vector<uint8_t> BuildRtcpCompound(const RtcpCompound& packet);

}  // namespace tavrin::webrtc
