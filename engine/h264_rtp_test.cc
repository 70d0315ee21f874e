// H.264 RTP payload handling: the packetizer against the depacketizer, the
// depacketizer's checks on malformed payloads, and the receive path's
// assembly of pictures with start codes.
#include <gtest/gtest.h>

#include <vector>
#include "engine/h264_depacketizer.h"
#include "engine/h264_packetizer.h"
#include "engine/rtp_packet.h"
#include "engine/video_receiver.h"

namespace tavrin::webrtc {
namespace {

using Bytes = std::vector<uint8_t>;

Bytes Nal(uint8_t type, size_t size, uint8_t fill = 0xAB) {
  Bytes nal(size, fill);
  nal[0] = static_cast<uint8_t>(0x60 | type);
  return nal;
}

TEST(H264PacketizerTest, SmallUnitGoesOutWholeLargeOneAsFuAFragments) {
  std::vector<Bytes> out;
  const Bytes small = Nal(1, 1388);
  ASSERT_TRUE(H264Packetizer::PacketizeNalUnit(small.data(), small.size(), 1388, &out));
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0], small);

  out.clear();
  Bytes idr = Nal(5, 5000);
  for (size_t i = 1; i < idr.size(); ++i) idr[i] = static_cast<uint8_t>(i * 7);
  ASSERT_TRUE(H264Packetizer::PacketizeNalUnit(idr.data(), idr.size(), 1388, &out));
  ASSERT_EQ(out.size(), 4u);
  Bytes rebuilt;
  for (size_t i = 0; i < out.size(); ++i) {
    EXPECT_LE(out[i].size(), 1388u);
    EXPECT_EQ(out[i][0] & 0x1F, 28);
    EXPECT_EQ((out[i][1] & 0x80) != 0, i == 0);
    EXPECT_EQ((out[i][1] & 0x40) != 0, i + 1 == out.size());
    H264ParsedPayload parsed;
    ASSERT_TRUE(RtpDepacketizerH264::Parse(out[i].data(), out[i].size(), false, &parsed));
    EXPECT_EQ(parsed.frameType, kFrameKey);
    EXPECT_EQ(parsed.h264.nalType, 5);
    EXPECT_EQ(parsed.h264.startsNalUnit, i == 0);
    // The first fragment of an IDR slice does not by itself start a frame.
    EXPECT_FALSE(parsed.isFirstPacket);
    rebuilt.insert(rebuilt.end(), parsed.data.begin(), parsed.data.end());
  }
  EXPECT_EQ(rebuilt, idr);
}

TEST(H264PacketizerTest, FindsUnitsBehindThreeAndFourByteStartCodes) {
  const Bytes stream = {0, 0, 0, 1, 0x67, 1, 2, 0, 0, 1, 0x68, 3, 0, 0, 0, 1, 0x65, 4, 5};
  const auto units = H264Packetizer::FindNalUnits(stream.data(), stream.size());
  ASSERT_EQ(units.size(), 3u);
  EXPECT_EQ(units[0], std::make_pair(size_t{4}, size_t{3}));
  EXPECT_EQ(units[1], std::make_pair(size_t{10}, size_t{2}));
  EXPECT_EQ(units[2], std::make_pair(size_t{16}, size_t{3}));
}

TEST(H264DepacketizerTest, RefusesPayloadsThatBreakTheFormat) {
  const std::vector<Bytes> bad = {
      {},                            // empty
      {0x7C},                        // FU-A of one byte
      {0x7C, 0x85},                  // FU-A header without data
      {0x78, 0x00, 0x05},            // STAP-A of three bytes
      {0x78, 0x00, 0x05, 0x67, 1},   // STAP-A unit longer than the packet
      {0x78, 0x00, 0x00, 0x67},      // STAP-A unit of length 0
      {0x78, 0x00, 0x01, 0x67, 0x00},// trailing byte that is no length
      {0x60},                        // NAL type 0
      {0x79, 1, 2},                  // STAP-B: not supported
      {0x7D, 1, 2},                  // FU-B: not supported
  };
  for (const Bytes& payload : bad) {
    H264ParsedPayload parsed;
    EXPECT_FALSE(RtpDepacketizerH264::Parse(payload.data(), payload.size(), false, &parsed))
        << "payload of " << payload.size() << " bytes";
  }
}

TEST(H264DepacketizerTest, SplitsStapAIntoUnitsJoinedByStartCodes) {
  const Bytes stap = {0x78, 0x00, 0x03, 0x67, 0x11, 0x22, 0x00, 0x02, 0x68, 0x33};
  H264ParsedPayload parsed;
  ASSERT_TRUE(RtpDepacketizerH264::Parse(stap.data(), stap.size(), true, &parsed));
  EXPECT_EQ(parsed.data, (Bytes{0x67, 0x11, 0x22, 0, 0, 0, 1, 0x68, 0x33}));
  EXPECT_TRUE(parsed.h264.aggregation);
  EXPECT_TRUE(parsed.h264.startsNalUnit);
  EXPECT_EQ(parsed.h264.nalType, 7);
  EXPECT_EQ(parsed.frameType, kFrameKey);
  EXPECT_TRUE(parsed.isFirstPacket);
}

TEST(H264DepacketizerTest, KeyFrameTypesAndFirstPacketRules) {
  struct Case {
    Bytes payload;
    VideoPacketFrameType type;
    bool first;
  } cases[] = {
      {{0x66, 1, 2}, kFrameKey, false},         // SEI counts as key data
      {{0x67, 1, 2}, kFrameKey, false},         // SPS
      {{0x41, 1, 2}, kFrameDelta, false},       // P slice: left to the RTP layer
      {{0x7C, 0x81, 9}, kFrameDelta, true},     // FU-A start of a P slice starts a frame
      {{0x7C, 0x85, 9}, kFrameKey, false},      // FU-A start of an IDR slice does not
      {{0x7C, 0x01, 9}, kFrameDelta, false},    // continuation fragment
  };
  for (const Case& c : cases) {
    H264ParsedPayload parsed;
    ASSERT_TRUE(RtpDepacketizerH264::Parse(c.payload.data(), c.payload.size(), false, &parsed));
    EXPECT_EQ(parsed.frameType, c.type) << int(c.payload[0]) << "/" << int(c.payload[1]);
    EXPECT_EQ(parsed.isFirstPacket, c.first) << int(c.payload[0]) << "/" << int(c.payload[1]);
  }
}

// Collects what the receive path hands to the decoder.
class RecordingDecoder : public VideoDecoder {
 public:
  int32_t InitDecode(const VideoCodec*, int32_t) override { return 0; }
  int32_t Decode(const EncodedImage& image, bool, const RTPFragmentationHeader*,
                 const CodecSpecificInfo*, int64_t) override {
    pictures.emplace_back(image._buffer, image._buffer + image._length);
    keys.push_back(image._frameType == kKeyFrame);
    return 0;
  }
  int32_t RegisterDecodeCompleteCallback(DecodedImageCallback*) override { return 0; }
  int32_t Release() override { return 0; }
  int32_t Reset() override {
    ++resets;
    return 0;
  }
  int resets = 0;
  std::vector<Bytes> pictures;
  std::vector<bool> keys;
};

class ReceivePathTest : public ::testing::Test {
 protected:
  ReceivePathTest() { receiver_.SetDecoder(96, &decoder_); }
  VideoReceiver::Result Feed(uint16_t seq, uint32_t ts, bool marker, const Bytes& payload,
                             int64_t nowMs = 0) {
    RtpHeader h;
    h.payloadType = 96;
    h.sequenceNumber = seq;
    h.timestamp = ts;
    h.ssrc = 0x1234;
    h.marker = marker;
    const Bytes packet = BuildRtpPacket(h, payload.data(), payload.size());
    return receiver_.IncomingPacket(packet.data(), packet.size(), nowMs, -1);
  }
  RecordingDecoder decoder_;
  VideoReceiver receiver_{1};
};

TEST_F(ReceivePathTest, AssemblesSpsPpsAndFragmentedIdrWithStartCodes) {
  const Bytes sps = Nal(7, 40, 0x11);
  const Bytes pps = Nal(8, 4, 0x22);
  Bytes idr = Nal(5, 3000, 0x33);
  std::vector<Bytes> fragments;
  H264Packetizer::PacketizeNalUnit(idr.data(), idr.size(), 1100, &fragments);
  ASSERT_EQ(fragments.size(), 3u);
  // Out of order: the decoder must still get the picture in sequence order.
  EXPECT_EQ(Feed(10, 900, false, sps), VideoReceiver::kAccepted);
  EXPECT_EQ(Feed(13, 900, false, fragments[1]), VideoReceiver::kAccepted);
  EXPECT_EQ(Feed(11, 900, false, pps), VideoReceiver::kAccepted);
  EXPECT_EQ(Feed(14, 900, true, fragments[2]), VideoReceiver::kAccepted);
  EXPECT_TRUE(decoder_.pictures.empty());
  EXPECT_EQ(Feed(12, 900, false, fragments[0]), VideoReceiver::kAccepted);
  ASSERT_EQ(decoder_.pictures.size(), 1u);
  Bytes expected = {0, 0, 0, 1};
  expected.insert(expected.end(), sps.begin(), sps.end());
  expected.insert(expected.end(), {0, 0, 0, 1});
  expected.insert(expected.end(), pps.begin(), pps.end());
  expected.insert(expected.end(), {0, 0, 0, 1});
  expected.insert(expected.end(), idr.begin(), idr.end());
  EXPECT_EQ(decoder_.pictures[0], expected);
  EXPECT_TRUE(decoder_.keys[0]);
}

TEST_F(ReceivePathTest, ShortParameterSetWithMarkerDoesNotEndTheFrame) {
  Feed(1, 100, false, Nal(7, 40));
  Feed(2, 100, true, Nal(5, 60));
  Feed(3, 200, true, Nal(1, 60));
  ASSERT_EQ(decoder_.pictures.size(), 2u);
  // A 20-byte SPS with the marker set must not end frame 300.
  Feed(4, 300, true, Nal(7, 20));
  EXPECT_EQ(decoder_.pictures.size(), 2u);
  Feed(5, 300, true, Nal(5, 60));
  ASSERT_EQ(decoder_.pictures.size(), 3u);
  EXPECT_EQ(decoder_.pictures[2].size(), 4u + 20 + 4 + 60);
  // A 40-byte SPS with the marker set does end its frame.
  Feed(6, 400, true, Nal(7, 40));
  EXPECT_EQ(decoder_.pictures.size(), 4u);
}

TEST_F(ReceivePathTest, DropsBadPacketsWithoutStoringThem) {
  const Bytes huge = Nal(1, VCMPacket::kMaxPayloadSize + 1);
  EXPECT_EQ(Feed(1, 100, true, huge), VideoReceiver::kPayloadTooLarge);
  EXPECT_EQ(Feed(2, 100, true, Bytes{0x7C}), VideoReceiver::kBadPayload);
  const Bytes bad = {0x40, 96, 0, 1};  // version 1
  EXPECT_EQ(receiver_.IncomingPacket(bad.data(), bad.size(), 0, -1), VideoReceiver::kBadHeader);
  RtpHeader h;
  h.payloadType = 100;  // VP8: no decoder
  const Bytes vp8 = BuildRtpPacket(h, huge.data(), 10);
  EXPECT_EQ(receiver_.IncomingPacket(vp8.data(), vp8.size(), 0, -1),
            VideoReceiver::kUnknownPayloadType);
  EXPECT_EQ(receiver_.jitterBuffer().FrameCount(), 0u);
  EXPECT_TRUE(decoder_.pictures.empty());
}

TEST_F(ReceivePathTest, FlushedBufferResetsTheDecoderAndAsksForAKeyFrame) {
  // Frames that can never start (their first packets are lost) pile up.
  for (uint16_t i = 0; i <= VCMJitterBuffer::kMaxFrames; ++i)
    Feed(static_cast<uint16_t>(2 * i + 1), 100u + i, false, Nal(1, 30));
  EXPECT_EQ(decoder_.resets, 1);
  EXPECT_TRUE(receiver_.TakeKeyFrameRequest());
  EXPECT_TRUE(receiver_.WaitingForKeyFrame());
  EXPECT_TRUE(decoder_.pictures.empty());
}

// What arrived before the first decoded picture, from the pictures' RTP
// time stamps (90 per ms), whatever the arrival times.
TEST(ReceivePathFirstPictureTest, CountsThePicturesPassedOverBeforeTheFirstDecoded) {
  struct Packet {
    uint16_t seq;
    uint32_t ts;
    uint8_t nal;  // 7 and 5: a key picture's parameter set and slice; 1: a predicted picture's slice
    bool marker = true;
  };
  struct Case {
    const char* name;
    std::vector<Packet> packets;  // in arrival order
    uint64_t passedOver;
    int64_t waitMs;
  } cases[] = {
      {"opens on a key picture", {{1, 0, 7, false}, {2, 0, 5}, {3, 9000, 1}, {4, 18000, 1}}, 0, 0},
      {"opens on pictures predicted from an unseen key picture",
       {{1, 0, 1}, {2, 9000, 1}, {3, 18000, 1}, {4, 27000, 7, false}, {5, 27000, 5}, {6, 36000, 1}},
       3, 300},
      {"across the RTP clock's wrap",
       {{1, 0u - 18000, 1}, {2, 0u - 9000, 1}, {3, 0, 7, false}, {4, 0, 5}},
       2, 200},
      {"a picture overtaking the key picture's slice is not passed over",
       {{1, 0, 7, false}, {3, 9000, 1}, {2, 0, 5}},
       0, 0},
      {"repeated packets and later key pictures change nothing",
       {{1, 0, 1}, {1, 0, 1}, {2, 9000, 7, false}, {3, 9000, 5}, {4, 18000, 1}, {5, 27000, 7, false}, {6, 27000, 5}},
       1, 100},
  };
  for (const Case& c : cases) {
    RecordingDecoder decoder;
    VideoReceiver receiver(1);
    receiver.SetDecoder(96, &decoder);
    for (const Packet& p : c.packets) {
      RtpHeader h;
      h.payloadType = 96;
      h.sequenceNumber = p.seq;
      h.timestamp = p.ts;
      h.ssrc = 0x1234;
      h.marker = p.marker;
      const Bytes payload = Nal(p.nal, 60);
      const Bytes packet = BuildRtpPacket(h, payload.data(), payload.size());
      receiver.IncomingPacket(packet.data(), packet.size(), 0, -1);
      // Settled by the first picture decoded, not before.
      EXPECT_EQ(receiver.firstPicture().waitMs() >= 0, !decoder.pictures.empty()) << c.name << ", seq " << p.seq;
    }
    ASSERT_FALSE(decoder.pictures.empty()) << c.name;
    EXPECT_TRUE(decoder.keys.front()) << c.name;
    EXPECT_EQ(receiver.firstPicture().passedOver(), c.passedOver) << c.name;
    EXPECT_EQ(receiver.firstPicture().waitMs(), c.waitMs) << c.name;
  }
}

}  // namespace
}  // namespace tavrin::webrtc
