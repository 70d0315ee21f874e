/*
 * Checks the RTP packet code from both directions. A header built by BuildRtpPacket and parsed
 * back by ParseRtpPacket must keep every field. Hand-built byte arrays check how the parser bounds
 * the payload between the header extension and the padding, and which RtpParseResult each
 * malformed length gives. The last test checks how IsRtcpPacket tells RTCP from RTP by the second
 * byte.
 */
#include "engine/rtp_packet.h"

#include <gtest/gtest.h>

#include <vector>

namespace tavrin::webrtc {
namespace {

TEST(RtpPacketTest, BuildThenParseKeepsEveryField) {
  RtpHeader h;
  h.marker = true;
  h.payloadType = 120;
  h.sequenceNumber = 0xFFFE;
  h.timestamp = 0xDEADBEEF;
  h.ssrc = 0x01020304;
  h.numCsrcs = 2;
  h.csrcs[0] = 7;
  h.csrcs[1] = 9;
  const uint8_t payload[] = {1, 2, 3};
  const auto bytes = BuildRtpPacket(h, payload, sizeof payload);
  // The size is the 12-byte fixed header, plus 4 bytes for each of the two CSRCs, plus the 3
  // payload bytes.
  ASSERT_EQ(bytes.size(), 12u + 8u + 3u);

  RtpPacketView v;
  ASSERT_EQ(ParseRtpPacket(bytes.data(), bytes.size(), &v), RtpParseResult::kOk);
  EXPECT_TRUE(v.header.marker);
  EXPECT_EQ(v.header.payloadType, 120);
  EXPECT_EQ(v.header.sequenceNumber, 0xFFFE);
  EXPECT_EQ(v.header.timestamp, 0xDEADBEEFu);
  EXPECT_EQ(v.header.ssrc, 0x01020304u);
  ASSERT_EQ(v.header.numCsrcs, 2);
  EXPECT_EQ(v.header.csrcs[1], 9u);
  ASSERT_EQ(v.payloadLength, 3u);
  // The view points into the parsed buffer rather than holding a copy: the payload starts right
  // after 12 header bytes and 8 CSRC bytes.
  EXPECT_EQ(v.payload, bytes.data() + 20);
}

// A header with one extension word and 3 padding bytes around a 2-byte payload.
std::vector<uint8_t> ExtendedPadded() {
  // 0xB0 sets version 2 and both the padding and extension bits. The 25 bytes split into a 12-byte
  // header, a 4-byte extension header, one 4-byte extension word, 2 payload bytes and 3 padding
  // bytes.
  return {0xB0, 0x00, 0, 1, 0, 0, 0, 2, 0, 0, 0, 3,   // V=2 P X, CC=0
          0xBE, 0xDE, 0x00, 0x01, 0x10, 0x20, 0x30, 0x40,  // extension, 1 word
          0xAA, 0xBB,                                // payload
          0x00, 0x00, 0x03};                         // padding, count 3
}

TEST(RtpPacketTest, ExtensionAndPaddingBoundThePayload) {
  const auto bytes = ExtendedPadded();
  RtpPacketView v;
  ASSERT_EQ(ParseRtpPacket(bytes.data(), bytes.size(), &v), RtpParseResult::kOk);
  EXPECT_EQ(v.header.extensionProfile, 0xBEDE);
  // The extension length is reported in bytes: one 32-bit word is 4.
  EXPECT_EQ(v.header.extensionLength, 4u);
  EXPECT_EQ(v.header.paddingLength, 3u);
  // 25 bytes minus the 12 + 8 header and extension bytes and the 3 padding bytes leaves 2.
  ASSERT_EQ(v.payloadLength, 2u);
  EXPECT_EQ(v.payload[0], 0xAA);
}

TEST(RtpPacketTest, RejectsEveryLengthThatLeavesThePacket) {
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    RtpParseResult expected;
  };
  auto base = ExtendedPadded();
  auto badVersion = base;
  badVersion[0] = 0x70;
  // 0x8F announces 15 CSRCs, which need 12 + 60 bytes, but only 16 bytes are given.
  auto csrcs = std::vector<uint8_t>{0x8F, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0, 3, 0, 0, 0, 4};  // 15 CSRCs, 1 present
  auto longExt = base;
  // Index 15 is the low byte of the extension length, so 16 words (64 bytes) are claimed where 9
  // bytes remain.
  longExt[15] = 0x10;  // 16 words
  // Cutting at 14 bytes leaves only half of the 4-byte extension header.
  auto cutExt = std::vector<uint8_t>(base.begin(), base.begin() + 14);
  auto zeroPad = base;
  // The padding bit is set but the count byte says zero.
  zeroPad.back() = 0;
  auto hugePad = base;
  // Six padding bytes would end the payload at byte 19, inside the extension that runs to byte 20.
  hugePad.back() = 6;  // reaches into the header
  const Case cases[] = {
      {"11 bytes", std::vector<uint8_t>(11, 0x80), RtpParseResult::kTooShort},
      {"version 1", badVersion, RtpParseResult::kBadVersion},
      {"CSRC count past end", csrcs, RtpParseResult::kCsrcOverrun},
      {"extension words past end", longExt, RtpParseResult::kExtensionOverrun},
      {"extension header cut", cutExt, RtpParseResult::kExtensionOverrun},
      {"padding count zero", zeroPad, RtpParseResult::kBadPadding},
      {"padding into header", hugePad, RtpParseResult::kBadPadding},
  };
  for (const auto& c : cases) {
    RtpPacketView v;
    EXPECT_EQ(ParseRtpPacket(c.bytes.data(), c.bytes.size(), &v), c.expected) << c.name;
  }
}

TEST(RtpPacketTest, PaddingMayEatTheWholePayload) {
  // 0xA0 sets version 2 with padding and no extension. The last byte, 4, claims all four bytes
  // after the 12-byte header, so the packet is valid with an empty payload.
  auto bytes = std::vector<uint8_t>{0xA0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0, 3, 0, 0, 0, 4};
  RtpPacketView v;
  ASSERT_EQ(ParseRtpPacket(bytes.data(), bytes.size(), &v), RtpParseResult::kOk);
  EXPECT_EQ(v.payloadLength, 0u);
}

// Every true row has low seven bits within 64..95 (0xC8→72, 0x5F and 0xDF→95), and every false row
// lies outside that range (0x60 and 0xE0→96, 0x78→120, 0x00→0). So the marker bit does not change
// the answer.
TEST(RtpPacketTest, DemultiplexesRtcpByPacketType) {
  const struct {
    uint8_t second;
    bool rtcp;
  } cases[] = {{0xC8, true}, {0xC9, true}, {0x60, false}, {0xE0, false}, {0x5F, true},
               {0xDF, true}, {0x78, false}, {0x00, false}};
  for (const auto& c : cases) {
    const uint8_t p[2] = {0x80, c.second};
    EXPECT_EQ(IsRtcpPacket(p, 2), c.rtcp) << int(c.second);
  }
  const uint8_t one[1] = {0x80};
  // A one-byte buffer has no second byte to inspect, and is not RTCP.
  EXPECT_FALSE(IsRtcpPacket(one, 1));
}

}  // namespace
}  // namespace tavrin::webrtc
