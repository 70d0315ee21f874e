/*
 * Reads and writes the RTP fixed header. The parser walks the 12 fixed bytes, CSRC list, optional
 * extension and padding in order. It advances one offset, checks each length against what is left
 * before reading it, and returns the payload as a pointer into the input. The builder writes only
 * the fixed header, CSRCs and payload.
 */
#include "engine/rtp_packet.h"

#include "engine/byte_io.h"

namespace tavrin::webrtc {

const char* RtpParseResultName(RtpParseResult result) {
  switch (result) {
    case RtpParseResult::kOk: return "ok";
    case RtpParseResult::kTooShort: return "too short";
    case RtpParseResult::kBadVersion: return "bad version";
    case RtpParseResult::kCsrcOverrun: return "CSRC list past the end";
    case RtpParseResult::kExtensionOverrun: return "extension past the end";
    case RtpParseResult::kBadPadding: return "bad padding";
  }
  // Reached only for a value outside the enumerators.
  return "?";
}

RtpParseResult ParseRtpPacket(const uint8_t* data, size_t len, RtpPacketView* view) {
  if (data == nullptr || len < kRtpHeaderSize) return RtpParseResult::kTooShort;
  if ((data[0] >> 6) != 2) return RtpParseResult::kBadVersion;
  RtpHeader& h = view->header;
  const bool padding = (data[0] & 0x20) != 0;
  h.hasExtension = (data[0] & 0x10) != 0;
  h.numCsrcs = data[0] & 0x0F;
  h.marker = (data[1] & 0x80) != 0;
  h.payloadType = data[1] & 0x7F;
  h.sequenceNumber = ReadBe16(data + 2);
  h.timestamp = ReadBe32(data + 4);
  h.ssrc = ReadBe32(data + 8);

  size_t pos = kRtpHeaderSize;
  // len is at least 12 here, so len - pos cannot wrap; the most CSRCs, 15, need 60 bytes.
  if (len - pos < size_t{h.numCsrcs} * 4) return RtpParseResult::kCsrcOverrun;
  for (int i = 0; i < h.numCsrcs; ++i, pos += 4) h.csrcs[i] = ReadBe32(data + pos);

  h.extensionProfile = 0;
  h.extensionLength = 0;
  if (h.hasExtension) {
    if (len - pos < 4) return RtpParseResult::kExtensionOverrun;
    h.extensionProfile = ReadBe16(data + pos);
    // The wire field counts 32-bit words; e.g. 3 means 12 bytes after the 4-byte extension header.
    h.extensionLength = size_t{ReadBe16(data + pos + 2)} * 4;
    pos += 4;
    if (len - pos < h.extensionLength) return RtpParseResult::kExtensionOverrun;
    pos += h.extensionLength;
  }
  h.headerLength = pos;

  h.paddingLength = 0;
  if (padding) {
    // The count byte is the packet's last byte and counts itself; it may not
    // reach into the header.
    const size_t count = data[len - 1];
    // E.g. 100 bytes with a 12-byte header and last byte 5 give a payload of 83 bytes and padding
    // of 5; a count of 0 or above 88 fails.
    if (count == 0 || count > len - pos) return RtpParseResult::kBadPadding;
    h.paddingLength = count;
  }
  view->payload = data + pos;
  view->payloadLength = len - pos - h.paddingLength;
  return RtpParseResult::kOk;
}

std::vector<uint8_t> BuildRtpPacket(const RtpHeader& header, const uint8_t* payload,
                                    size_t payloadLength) {
  // numCsrcs above 15 would not fit the 4-bit count field, so the list is capped at 15.
  const int csrcs = header.numCsrcs > kRtpMaxCsrcs ? kRtpMaxCsrcs : header.numCsrcs;
  std::vector<uint8_t> out;
  out.reserve(kRtpHeaderSize + csrcs * 4 + payloadLength);
  out.push_back(static_cast<uint8_t>(0x80 | csrcs));
  out.push_back(static_cast<uint8_t>((header.marker ? 0x80 : 0) | (header.payloadType & 0x7F)));
  AppendBe16(out, header.sequenceNumber);
  AppendBe32(out, header.timestamp);
  AppendBe32(out, header.ssrc);
  for (int i = 0; i < csrcs; ++i) AppendBe32(out, header.csrcs[i]);
  // Guarding the insert lets a null payload go with length 0.
  if (payloadLength > 0) out.insert(out.end(), payload, payload + payloadLength);
  return out;
}

}  // namespace tavrin::webrtc
