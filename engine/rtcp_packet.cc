/*
 * Parses and builds compound RTCP packets: sender and receiver reports, SDES CNAME items, BYE,
 * generic NACK and PLI. ParseRtcpCompound walks the sub-packet headers and checks version, length
 * and padding. It then hands each body to ParseBody, which appends what it recognises to the
 * RtcpCompound vectors and skips other types. BuildRtcpCompound writes those vectors back in a
 * fixed order: SR, RR, SDES, BYE, NACK, PLI. Each sub-packet is opened by BeginPacket and closed
 * by FinishPacket, which pads to a word and fills in the length.
 */
#include "engine/rtcp_packet.h"

#include <algorithm>
#include <bitset>

#include "engine/byte_io.h"

namespace tavrin::webrtc {
namespace {

constexpr size_t kReportBlockSize = 24;
constexpr uint8_t kSdesCname = 1;
// Both formats are 1; they are told apart by packet type, transport versus payload feedback.
constexpr uint8_t kFmtNack = 1;
constexpr uint8_t kFmtPli = 1;

void ReadBlock(const uint8_t* p, RtcpReportBlock* b) {
  b->sourceSsrc = ReadBe32(p);
  b->fractionLost = p[4];
  uint32_t lost = ReadBe24(p + 5);
  // Example: the bytes FF FF FE read as 0xFFFFFE, and with bit 23 set this becomes 0xFFFFFFFE,
  // which is -2.
  if (lost & 0x800000) lost |= 0xFF000000u;  // sign-extend the 24-bit count
  b->cumulativeLost = static_cast<int32_t>(lost);
  b->extendedHighestSeq = ReadBe32(p + 8);
  b->jitter = ReadBe32(p + 12);
  b->lastSr = ReadBe32(p + 16);
  b->delaySinceLastSr = ReadBe32(p + 20);
}

bool ReadBlocks(const uint8_t* p, size_t len, int count, std::vector<RtcpReportBlock>* out) {
  // The count is the header's 5-bit field, so at most 31 blocks are read. Bytes after them are
  // ignored.
  if (len < size_t(count) * kReportBlockSize) return false;
  out->resize(count);
  for (int i = 0; i < count; ++i) ReadBlock(p + i * kReportBlockSize, &(*out)[i]);
  return true;
}

bool ParseSdes(const uint8_t* p, size_t len, int count, RtcpCompound* out) {
  size_t pos = 0;
  for (int c = 0; c < count; ++c) {
    // Every step keeps pos at or below len, so len - pos cannot wrap.
    if (len - pos < 4) return false;
    RtcpSdesChunk chunk;
    chunk.ssrc = ReadBe32(p + pos);
    pos += 4;
    // Items until the zero type byte, then padding to the next word.
    for (;;) {
      if (pos >= len) return false;
      const uint8_t type = p[pos];
      if (type == 0) {
        // This steps over the zero byte and rounds up to the next word. A terminator at offset 6
        // gives (6 + 4) & ~3 = 8, and one at offset 8 gives 12.
        pos = (pos + 4) & ~size_t{3};
        // Padding that would run past the body fails the whole parse.
        if (pos > len) return false;
        break;
      }
      if (len - pos < 2) return false;
      const size_t itemLen = p[pos + 1];
      if (len - pos - 2 < itemLen) return false;
      // Only CNAME is kept, and a later CNAME in the same chunk replaces an earlier one. Other
      // item types are stepped over.
      if (type == kSdesCname)
        chunk.cname.assign(reinterpret_cast<const char*>(p + pos + 2), itemLen);
      pos += 2 + itemLen;
    }
    out->sdes.push_back(std::move(chunk));
  }
  return true;
}

bool ParseBye(const uint8_t* p, size_t len, int count, RtcpCompound* out) {
  // `count` SSRCs of four bytes each come first, followed by an optional reason with a one-byte
  // length.
  if (len < size_t(count) * 4) return false;
  RtcpBye bye;
  for (int i = 0; i < count; ++i) bye.ssrcs.push_back(ReadBe32(p + 4 * i));
  size_t pos = size_t(count) * 4;
  if (pos < len) {
    const size_t reasonLen = p[pos];
    // Here pos < len, so the subtraction cannot wrap. A reason longer than the bytes left fails
    // the body.
    if (len - pos - 1 < reasonLen) return false;
    bye.reason.assign(reinterpret_cast<const char*>(p + pos + 1), reasonLen);
  }
  // A BYE that names no source and gives no reason says nothing.
  if (bye.ssrcs.empty() && bye.reason.empty()) return true;
  out->byes.push_back(std::move(bye));
  return true;
}

// One sub-packet's body (after its 4-byte header, padding removed).
bool ParseBody(uint8_t type, int count, const uint8_t* p, size_t len, RtcpCompound* out) {
  switch (type) {
    case kRtcpSr: {
      // 24 bytes of sender info come first: SSRC, NTP seconds and fraction, RTP timestamp, and
      // packet and octet counts. The report blocks follow.
      if (len < 24) return false;
      RtcpSenderReport sr;
      sr.senderSsrc = ReadBe32(p);
      sr.ntpSeconds = ReadBe32(p + 4);
      sr.ntpFraction = ReadBe32(p + 8);
      sr.rtpTimestamp = ReadBe32(p + 12);
      sr.packetCount = ReadBe32(p + 16);
      sr.octetCount = ReadBe32(p + 20);
      if (!ReadBlocks(p + 24, len - 24, count, &sr.blocks)) return false;
      out->senderReports.push_back(std::move(sr));
      return true;
    }
    case kRtcpRr: {
      if (len < 4) return false;
      RtcpReceiverReport rr;
      rr.senderSsrc = ReadBe32(p);
      if (!ReadBlocks(p + 4, len - 4, count, &rr.blocks)) return false;
      out->receiverReports.push_back(std::move(rr));
      return true;
    }
    case kRtcpSdes:
      return ParseSdes(p, len, count, out);
    case kRtcpBye:
      return ParseBye(p, len, count, out);
    case kRtcpRtpfb: {
      // For feedback packets the header's 5-bit count field carries the format.
      if (count != kFmtNack) return true;  // other transport feedback: skipped
      // The body is two SSRCs followed by whole 4-byte items.
      if (len < 8 || (len - 8) % 4 != 0) return false;
      RtcpNack nack;
      nack.senderSsrc = ReadBe32(p);
      nack.mediaSsrc = ReadBe32(p + 4);
      // Items may repeat or overlap: each number is taken once, in first
      // mention order, and no more than a receiver would ever ask for.
      std::bitset<65536> seen;
      auto take = [&](uint16_t seq) {
        // Numbers past kRtcpMaxNackSequenceNumbers are dropped silently rather than failing the
        // body.
        if (seen.test(seq) || nack.sequenceNumbers.size() >= kRtcpMaxNackSequenceNumbers) return;
        seen.set(seq);
        nack.sequenceNumbers.push_back(seq);
      };
      for (size_t pos = 8; pos < len; pos += 4) {
        const uint16_t pid = ReadBe16(p + pos);
        const uint16_t blp = ReadBe16(p + pos + 2);
        take(pid);
        for (int bit = 0; bit < 16; ++bit)
          if (blp & (1u << bit)) take(static_cast<uint16_t>(pid + bit + 1));
      }
      out->nacks.push_back(std::move(nack));
      return true;
    }
    case kRtcpPsfb: {
      if (count != kFmtPli) return true;  // other payload feedback: skipped
      if (len < 8) return false;
      // Only the two SSRCs are read; a longer body is accepted.
      out->plis.push_back({ReadBe32(p), ReadBe32(p + 4)});
      return true;
    }
    default:
      return true;  // APP, XR and others are not used here
  }
}

// Starts a sub-packet; FinishHeader fills in its length once the body is in.
size_t BeginPacket(std::vector<uint8_t>& out, uint8_t count, uint8_t type) {
  const size_t start = out.size();
  // Version 2 sits in the top two bits, the padding bit is clear, and the count goes in the low
  // five bits.
  out.push_back(static_cast<uint8_t>(0x80 | (count & 0x1F)));
  out.push_back(type);
  // The length is a placeholder until FinishPacket knows the size.
  AppendBe16(out, 0);
  return start;
}

void FinishPacket(std::vector<uint8_t>& out, size_t start) {
  while ((out.size() - start) % 4 != 0) out.push_back(0);
  // The length is in 32-bit words minus one: a 32-byte RR with one block writes 7.
  WriteBe16(&out[start + 2], static_cast<uint16_t>((out.size() - start) / 4 - 1));
}

void AppendBlock(std::vector<uint8_t>& out, const RtcpReportBlock& b) {
  AppendBe32(out, b.sourceSsrc);
  out.push_back(b.fractionLost);
  // Clamp to the 24-bit signed range.
  const int32_t lost = std::clamp<int32_t>(b.cumulativeLost, -0x800000, 0x7FFFFF);
  // The mask keeps the two's-complement low 24 bits, so -2 is written as FF FF FE.
  AppendBe24(out, static_cast<uint32_t>(lost) & 0xFFFFFF);
  AppendBe32(out, b.extendedHighestSeq);
  AppendBe32(out, b.jitter);
  AppendBe32(out, b.lastSr);
  AppendBe32(out, b.delaySinceLastSr);
}

// Blocks beyond what one report holds go into further RRs from the same SSRC.
void AppendExtraBlocks(std::vector<uint8_t>& out, uint32_t ssrc,
                       const std::vector<RtcpReportBlock>& blocks, size_t from) {
  while (from < blocks.size()) {
    // Each continuation carries up to kRtcpMaxReportBlocks blocks under the same sender SSRC.
    const size_t n = std::min(kRtcpMaxReportBlocks, blocks.size() - from);
    const size_t start = BeginPacket(out, static_cast<uint8_t>(n), kRtcpRr);
    AppendBe32(out, ssrc);
    for (size_t i = 0; i < n; ++i) AppendBlock(out, blocks[from + i]);
    FinishPacket(out, start);
    from += n;
  }
}

}  // namespace

const char* RtcpParseResultName(RtcpParseResult result) {
  switch (result) {
    case RtcpParseResult::kOk: return "ok";
    case RtcpParseResult::kTooShort: return "too short";
    case RtcpParseResult::kBadVersion: return "bad version";
    case RtcpParseResult::kLengthOverrun: return "length past the end";
    case RtcpParseResult::kBadPadding: return "bad padding";
    case RtcpParseResult::kBadBody: return "malformed body";
  }
  // Reached only for a value outside the enumerators.
  return "?";
}

RtcpParseResult ParseRtcpCompound(const uint8_t* data, size_t len, RtcpCompound* out) {
  *out = RtcpCompound{};
  if (data == nullptr || len < kRtcpMinPacketSize) return RtcpParseResult::kTooShort;
  size_t pos = 0;
  while (pos < len) {
    if (len - pos < 4) return RtcpParseResult::kTooShort;
    const uint8_t* p = data + pos;
    if ((p[0] >> 6) != 2) return RtcpParseResult::kBadVersion;
    const bool padding = (p[0] & 0x20) != 0;
    const int count = p[0] & 0x1F;
    const uint8_t type = p[1];
    // The length field counts words minus one: 0 means a 4-byte header alone, and 1 means 8 bytes.
    const size_t packetLen = (size_t{ReadBe16(p + 2)} + 1) * 4;
    if (packetLen > len - pos) return RtcpParseResult::kLengthOverrun;
    size_t bodyLen = packetLen - 4;
    if (padding) {
      // Only the last sub-packet may be padded; the count stays in its body.
      const size_t pad = p[packetLen - 1];
      // The pad count is the packet's last byte. A count of zero, one larger than the body, or
      // padding on any sub-packet but the last is rejected.
      if (pos + packetLen != len || pad == 0 || pad > bodyLen) return RtcpParseResult::kBadPadding;
      bodyLen -= pad;
    }
    if (!ParseBody(type, count, p + 4, bodyLen, out)) return RtcpParseResult::kBadBody;
    pos += packetLen;
  }
  return RtcpParseResult::kOk;
}

std::vector<uint8_t> BuildRtcpCompound(const RtcpCompound& packet) {
  std::vector<uint8_t> out;
  for (const auto& sr : packet.senderReports) {
    // Blocks beyond one report's limit follow at once as RR packets with the same SSRC.
    const size_t n = std::min(kRtcpMaxReportBlocks, sr.blocks.size());
    const size_t start = BeginPacket(out, static_cast<uint8_t>(n), kRtcpSr);
    AppendBe32(out, sr.senderSsrc);
    AppendBe32(out, sr.ntpSeconds);
    AppendBe32(out, sr.ntpFraction);
    AppendBe32(out, sr.rtpTimestamp);
    AppendBe32(out, sr.packetCount);
    AppendBe32(out, sr.octetCount);
    for (size_t i = 0; i < n; ++i) AppendBlock(out, sr.blocks[i]);
    FinishPacket(out, start);
    AppendExtraBlocks(out, sr.senderSsrc, sr.blocks, n);
  }
  for (const auto& rr : packet.receiverReports) {
    const size_t n = std::min(kRtcpMaxReportBlocks, rr.blocks.size());
    const size_t start = BeginPacket(out, static_cast<uint8_t>(n), kRtcpRr);
    AppendBe32(out, rr.senderSsrc);
    for (size_t i = 0; i < n; ++i) AppendBlock(out, rr.blocks[i]);
    FinishPacket(out, start);
    AppendExtraBlocks(out, rr.senderSsrc, rr.blocks, n);
  }
  // The 5-bit count allows at most 31 chunks per SDES packet, so more chunks start further
  // packets.
  for (size_t from = 0; from < packet.sdes.size(); from += 31) {
    const size_t n = std::min<size_t>(31, packet.sdes.size() - from);
    const size_t start = BeginPacket(out, static_cast<uint8_t>(n), kRtcpSdes);
    for (size_t i = 0; i < n; ++i) {
      const RtcpSdesChunk& chunk = packet.sdes[from + i];
      const size_t chunkStart = out.size();
      AppendBe32(out, chunk.ssrc);
      if (!chunk.cname.empty()) {
        // The item length is one byte, so a longer CNAME is cut to 255 bytes.
        const size_t textLen = std::min<size_t>(255, chunk.cname.size());
        out.push_back(kSdesCname);
        out.push_back(static_cast<uint8_t>(textLen));
        out.insert(out.end(), chunk.cname.begin(), chunk.cname.begin() + textLen);
      }
      // The end item, then zeros up to the next word.
      do {
        out.push_back(0);
      } while ((out.size() - chunkStart) % 4 != 0);
    }
    FinishPacket(out, start);
  }
  for (const auto& bye : packet.byes) {
    // Only the first 31 SSRCs fit the count field; the rest are not written.
    const size_t n = std::min<size_t>(31, bye.ssrcs.size());
    const size_t start = BeginPacket(out, static_cast<uint8_t>(n), kRtcpBye);
    for (size_t i = 0; i < n; ++i) AppendBe32(out, bye.ssrcs[i]);
    if (!bye.reason.empty()) {
      const size_t textLen = std::min<size_t>(255, bye.reason.size());
      out.push_back(static_cast<uint8_t>(textLen));
      out.insert(out.end(), bye.reason.begin(), bye.reason.begin() + textLen);
    }
    FinishPacket(out, start);
  }
  for (const auto& nack : packet.nacks) {
    // An empty list writes no packet at all.
    if (nack.sequenceNumbers.empty()) continue;
    const size_t start = BeginPacket(out, kFmtNack, kRtcpRtpfb);
    AppendBe32(out, nack.senderSsrc);
    AppendBe32(out, nack.mediaSsrc);
    // Each item holds a PID and the 16 sequence numbers after it.
    std::vector<uint16_t> seqs = nack.sequenceNumbers;
    size_t i = 0;
    // Items stop once the packet nears what the 16-bit length field can express; numbers left over
    // are not sent.
    while (i < seqs.size() && (out.size() - start) < 0xFFFF * 4 - 4) {
      const uint16_t pid = seqs[i++];
      uint16_t blp = 0;
      while (i < seqs.size()) {
        // Numbers are packed in list order. Each one 1 to 16 after the PID sets bit diff - 1, and
        // any other value starts a new item. For example, 100, 101, 116 gives PID 100 with mask
        // 0x8001.
        const uint16_t diff = static_cast<uint16_t>(seqs[i] - pid);
        if (diff < 1 || diff > 16) break;
        blp |= static_cast<uint16_t>(1u << (diff - 1));
        ++i;
      }
      AppendBe16(out, pid);
      AppendBe16(out, blp);
    }
    FinishPacket(out, start);
  }
  for (const auto& pli : packet.plis) {
    // A PLI body is just the sender and media SSRCs.
    const size_t start = BeginPacket(out, kFmtPli, kRtcpPsfb);
    AppendBe32(out, pli.senderSsrc);
    AppendBe32(out, pli.mediaSsrc);
    FinishPacket(out, start);
  }
  return out;
}

}  // namespace tavrin::webrtc
