/*
 * Round-trip and rejection tests for the RTCP compound codec. Some packets are built with
 * BuildRtcpCompound and read back with ParseRtcpCompound. Others are hand-written byte arrays,
 * each fed to the parser and checked against the result code it must give. Built output is also
 * checked to be whole 32-bit words and to parse again after an empty BYE is dropped.
 */
#include "engine/rtcp_packet.h"

#include <gtest/gtest.h>

namespace tavrin::webrtc {
namespace {

// Fills one of every kind with edge values: cumulative losses of -3 and 0x7FFFFF test the sign of
// the 24-bit wire field at both ends, fractionLost 255 is its top value, and the second SDES chunk
// carries no CNAME.
RtcpCompound FullCompound() {
  RtcpCompound c;
  RtcpSenderReport sr;
  sr.senderSsrc = 0x11111111;
  sr.ntpSeconds = 0xE0000000;
  sr.ntpFraction = 0x80000000;
  sr.rtpTimestamp = 12345;
  sr.packetCount = 50;
  sr.octetCount = 1000;
  sr.blocks.push_back({0x22222222, 25, -3, 0x00010005, 40, 0xABCD1234, 65536});
  c.senderReports.push_back(sr);
  c.receiverReports.push_back({0x33333333, {{0x44444444, 255, 0x7FFFFF, 7, 8, 9, 10}}});
  c.sdes.push_back({0x11111111, "engine@host"});
  c.sdes.push_back({0x55555555, ""});
  c.byes.push_back({{0x11111111, 0x66666666}, "gone"});
  // An RFC 4585 item is a 16-bit PID plus a mask of the next 16 numbers. 101 and 116 sit at
  // offsets 1 and 16 from 100, while 117 and 200 fall outside that mask.
  c.nacks.push_back({0x11111111, 0x22222222, {100, 101, 116, 117, 200}});
  c.plis.push_back({0x11111111, 0x22222222});
  return c;
}

TEST(RtcpPacketTest, CompoundRoundTripsEveryKind) {
  const auto bytes = BuildRtcpCompound(FullCompound());
  ASSERT_EQ(bytes.size() % 4, 0u);
  RtcpCompound out;
  ASSERT_EQ(ParseRtcpCompound(bytes.data(), bytes.size(), &out), RtcpParseResult::kOk);
  ASSERT_EQ(out.senderReports.size(), 1u);
  const auto& sr = out.senderReports[0];
  EXPECT_EQ(sr.ntpSeconds, 0xE0000000u);
  EXPECT_EQ(sr.octetCount, 1000u);
  ASSERT_EQ(sr.blocks.size(), 1u);
  EXPECT_EQ(sr.blocks[0].cumulativeLost, -3);
  EXPECT_EQ(sr.blocks[0].lastSr, 0xABCD1234u);
  ASSERT_EQ(out.receiverReports.size(), 1u);
  EXPECT_EQ(out.receiverReports[0].blocks[0].cumulativeLost, 0x7FFFFF);
  EXPECT_EQ(out.receiverReports[0].blocks[0].fractionLost, 255);
  ASSERT_EQ(out.sdes.size(), 2u);
  EXPECT_EQ(out.sdes[0].cname, "engine@host");
  EXPECT_EQ(out.sdes[1].ssrc, 0x55555555u);
  ASSERT_EQ(out.byes.size(), 1u);
  EXPECT_EQ(out.byes[0].ssrcs.size(), 2u);
  EXPECT_EQ(out.byes[0].reason, "gone");
  ASSERT_EQ(out.nacks.size(), 1u);
  EXPECT_EQ(out.nacks[0].sequenceNumbers, (std::vector<uint16_t>{100, 101, 116, 117, 200}));
  ASSERT_EQ(out.plis.size(), 1u);
  EXPECT_EQ(out.plis[0].mediaSsrc, 0x22222222u);
}

TEST(RtcpPacketTest, NackAcrossTheSequenceWrap) {
  RtcpCompound c;
  c.nacks.push_back({1, 2, {65534, 65535, 0, 3}});
  const auto bytes = BuildRtcpCompound(c);
  // 4-byte header, sender and media SSRCs, then one 4-byte item: 65535, 0 and 3 lie at offsets 1,
  // 2 and 5 from 65534 modulo 65536.
  EXPECT_EQ(bytes.size(), 16u);  // one FCI item covers all four
  RtcpCompound out;
  ASSERT_EQ(ParseRtcpCompound(bytes.data(), bytes.size(), &out), RtcpParseResult::kOk);
  EXPECT_EQ(out.nacks[0].sequenceNumbers, (std::vector<uint16_t>{65534, 65535, 0, 3}));
}

TEST(RtcpPacketTest, MoreThan31BlocksSpillIntoFurtherReports) {
  RtcpCompound c;
  RtcpReceiverReport rr{9, {}};
  // 40 blocks exceed the 31 a 5-bit count can hold, so the parse expects 31 then 9, with source 39
  // last.
  for (uint32_t i = 0; i < 40; ++i) rr.blocks.push_back({i, 0, 0, 0, 0, 0, 0});
  c.receiverReports.push_back(rr);
  const auto bytes = BuildRtcpCompound(c);
  RtcpCompound out;
  ASSERT_EQ(ParseRtcpCompound(bytes.data(), bytes.size(), &out), RtcpParseResult::kOk);
  ASSERT_EQ(out.receiverReports.size(), 2u);
  EXPECT_EQ(out.receiverReports[0].blocks.size(), 31u);
  EXPECT_EQ(out.receiverReports[1].blocks.size(), 9u);
  EXPECT_EQ(out.receiverReports[1].blocks[8].sourceSsrc, 39u);
}

// Both sub-packets declare 2 words after the first, 12 bytes each. 0x8F is version 2 with format
// 15 on type 205, not generic NACK format 1, so nothing lands in nacks.
TEST(RtcpPacketTest, SkipsUnknownTypesAndFeedbackFormats) {
  // APP packet, then a transport-feedback packet of format 15.
  const std::vector<uint8_t> bytes = {0x80, 204, 0, 2, 0, 0, 0, 1, 'n', 'a', 'm', 'e',
                                      0x8F, 205, 0, 2, 0, 0, 0, 1, 0, 0, 0, 2};
  RtcpCompound out;
  ASSERT_EQ(ParseRtcpCompound(bytes.data(), bytes.size(), &out), RtcpParseResult::kOk);
  EXPECT_TRUE(out.nacks.empty());
}

TEST(RtcpPacketTest, RejectsLengthsThatLeaveTheirPacket) {
  const auto good = BuildRtcpCompound(FullCompound());
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    RtcpParseResult expected;
  };
  // Dropping the last two bytes leaves the final sub-packet's declared length reaching past the
  // datagram.
  std::vector<uint8_t> tail(good.begin(), good.end() - 2);
  // A length field counts 32-bit words minus one, so 1 means an 8-byte packet. That is too small
  // for an RR's 24-byte block, an SR's 20 bytes of sender info or a PLI's media SSRC. A first byte
  // of 0xA0 sets the padding bit.
  const Case cases[] = {
      {"7 bytes", {0x80, 201, 0, 1, 0, 0, 0}, RtcpParseResult::kTooShort},
      {"version 0", {0x00, 201, 0, 1, 0, 0, 0, 1}, RtcpParseResult::kBadVersion},
      {"length past datagram", {0x80, 201, 0, 2, 0, 0, 0, 1}, RtcpParseResult::kLengthOverrun},
      {"RR block count past packet", {0x81, 201, 0, 1, 0, 0, 0, 1}, RtcpParseResult::kBadBody},
      {"SR shorter than sender info", {0x80, 200, 0, 1, 0, 0, 0, 1}, RtcpParseResult::kBadBody},
      {"SDES item past packet", {0x81, 202, 0, 2, 0, 0, 0, 1, 1, 9, 'a', 'b'}, RtcpParseResult::kBadBody},
      {"SDES without end item", {0x81, 202, 0, 2, 0, 0, 0, 1, 1, 2, 'a', 'b'}, RtcpParseResult::kBadBody},
      {"BYE reason past packet", {0x81, 203, 0, 2, 0, 0, 0, 1, 9, 'x', 'y', 'z'}, RtcpParseResult::kBadBody},
      {"NACK without items", {0x81, 205, 0, 2, 0, 0, 0, 1, 0, 0, 0, 2}, RtcpParseResult::kOk},
      {"PLI without media SSRC", {0x81, 206, 0, 1, 0, 0, 0, 1}, RtcpParseResult::kBadBody},
      {"padding not on last packet",
       {0xA0, 201, 0, 1, 0, 0, 0, 4, 0x80, 201, 0, 1, 0, 0, 0, 1}, RtcpParseResult::kBadPadding},
      {"padding count past body", {0xA0, 201, 0, 1, 0, 0, 0, 9}, RtcpParseResult::kBadPadding},
      {"trailing bytes", tail, RtcpParseResult::kLengthOverrun},
  };
  for (const auto& c : cases) {
    RtcpCompound out;
    EXPECT_EQ(ParseRtcpCompound(c.bytes.data(), c.bytes.size(), &out), c.expected) << c.name;
  }
}

}  // namespace
}  // namespace tavrin::webrtc

namespace tavrin::webrtc {
namespace {

// A BYE naming no source and giving no reason is taken as nothing, so what
// is built again from a parse is itself a packet that parses.
TEST(RtcpPacketTest, AnEmptyByeIsDroppedAndTheRestRoundTrips) {
  // Count 0 and a zero reason-length byte mean no source and no reason, so nothing is kept and
  // building the result yields no bytes.
  const std::vector<uint8_t> onlyEmptyBye = {0x80, 203, 0, 1, 0, 0, 0, 0};
  RtcpCompound out;
  ASSERT_EQ(ParseRtcpCompound(onlyEmptyBye.data(), onlyEmptyBye.size(), &out), RtcpParseResult::kOk);
  EXPECT_TRUE(out.byes.empty());
  EXPECT_TRUE(BuildRtcpCompound(out).empty());

  // Count 0, a two-byte reason and one pad byte to reach the word boundary.
  const std::vector<uint8_t> reasonOnly = {0x80, 203, 0, 1, 2, 'o', 'k', 0};
  ASSERT_EQ(ParseRtcpCompound(reasonOnly.data(), reasonOnly.size(), &out), RtcpParseResult::kOk);
  ASSERT_EQ(out.byes.size(), 1u);
  EXPECT_EQ(out.byes[0].reason, "ok");
  const auto rebuilt = BuildRtcpCompound(out);
  RtcpCompound again;
  EXPECT_EQ(ParseRtcpCompound(rebuilt.data(), rebuilt.size(), &again), RtcpParseResult::kOk);
  EXPECT_EQ(again.byes.size(), 1u);
}

}  // namespace
}  // namespace tavrin::webrtc
