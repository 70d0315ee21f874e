// A sending video channel answering NACKs: each stored packet goes out again
// at most once per NACK and once per round trip, one NACK asks for a bounded
// number of packets, resends stay within half the media rate however often
// they are asked for, and resent bytes count as sent. The channel runs on the
// fake clock with an encoder that emits one large NAL unit per frame.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <map>
#include <mutex>
#include <vector>

#include "base/fake_clock.h"
#include "engine/i420_video_frame.h"
#include "engine/rtcp_packet.h"
#include "engine/rtp_packet.h"
#include "engine/video_channel.h"

namespace tavrin::webrtc {
namespace {

// Emits one IDR NAL unit of `nalBytes` per frame: the channel cuts it into
// FU-A packets at its MTU.
class OneNalEncoder : public VideoEncoder {
 public:
  explicit OneNalEncoder(size_t nalBytes) : nal_(nalBytes + 4, 0x5A) {
    nal_[0] = nal_[1] = nal_[2] = 0;
    nal_[3] = 1;
    nal_[4] = 0x65;
  }
  int32_t InitEncode(const VideoCodec*, int32_t, uint32_t) override { return 0; }
  int32_t RegisterEncodeCompleteCallback(EncodedImageCallback* callback) override {
    callback_ = callback;
    return 0;
  }
  int32_t Release() override { return 0; }
  int32_t Encode(const I420VideoFrame& frame, const CodecSpecificInfo*, const std::vector<VideoFrameType>*) override {
    EncodedImage image(nal_.data(), nal_.size(), nal_.size());
    image._timeStamp = frame.timestamp();
    image._frameType = kKeyFrame;
    image._completeFrame = true;
    return callback_->Encoded(image, nullptr, nullptr);
  }
  int32_t SetChannelParameters(uint32_t, int64_t) override { return 0; }
  int32_t SetRates(uint32_t, uint32_t) override { return 0; }

 private:
  std::vector<uint8_t> nal_;
  EncodedImageCallback* callback_ = nullptr;
};

// Counts the RTP packets sent per sequence number.
class RecordingTransport : public Transport {
 public:
  int SendPacket(int, const void* data, int len) override {
    const auto* p = static_cast<const uint8_t*>(data);
    std::lock_guard<std::mutex> guard(mu_);
    const uint16_t seq = static_cast<uint16_t>((p[2] << 8) | p[3]);
    (sends_[seq]++ == 0 ? firstBytes_ : resentBytes_) += static_cast<uint64_t>(len);
    bytes_ += static_cast<uint64_t>(len);
    lastSeq_ = seq;
    return len;
  }
  int SendRTCPPacket(int, const void*, int len) override { return len; }

  std::map<uint16_t, int> sends() {
    std::lock_guard<std::mutex> guard(mu_);
    return sends_;
  }
  uint64_t bytes() {
    std::lock_guard<std::mutex> guard(mu_);
    return bytes_;
  }
  uint64_t firstBytes() {
    std::lock_guard<std::mutex> guard(mu_);
    return firstBytes_;
  }
  uint64_t resentBytes() {
    std::lock_guard<std::mutex> guard(mu_);
    return resentBytes_;
  }
  uint16_t lastSeq() {
    std::lock_guard<std::mutex> guard(mu_);
    return lastSeq_;
  }
  int total() {
    int n = 0;
    for (const auto& [seq, count] : sends()) n += count;
    return n;
  }

 private:
  std::mutex mu_;
  std::map<uint16_t, int> sends_;
  uint64_t bytes_ = 0;
  uint64_t firstBytes_ = 0;   // the first copy of each number
  uint64_t resentBytes_ = 0;  // the copies after it
  uint16_t lastSeq_ = 0;
};

void AppendBe16(std::vector<uint8_t>& out, uint16_t v) {
  out.push_back(static_cast<uint8_t>(v >> 8));
  out.push_back(static_cast<uint8_t>(v));
}
void AppendBe32(std::vector<uint8_t>& out, uint32_t v) {
  AppendBe16(out, static_cast<uint16_t>(v >> 16));
  AppendBe16(out, static_cast<uint16_t>(v));
}

// A receiver report followed by one generic NACK holding `fcis` as written
// (pid, bitmask) pairs, repeats included, as a hostile receiver may send.
std::vector<uint8_t> RawNack(uint32_t mediaSsrc, const std::vector<std::pair<uint16_t, uint16_t>>& fcis) {
  RtcpCompound rr;
  rr.receiverReports.push_back({0x1234, {}});
  std::vector<uint8_t> out = BuildRtcpCompound(rr);
  out.push_back(0x81);  // version 2, format 1: generic NACK
  out.push_back(205);
  AppendBe16(out, static_cast<uint16_t>(2 + fcis.size()));
  AppendBe32(out, 0x1234);
  AppendBe32(out, mediaSsrc);
  for (const auto& [pid, mask] : fcis) {
    AppendBe16(out, pid);
    AppendBe16(out, mask);
  }
  return out;
}

class VideoChannelNackTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(channel_.RegisterSendTransport(&transport_), 0);
    ASSERT_EQ(channel_.RegisterExternalEncoder(96, &encoder_), 0);
    ASSERT_EQ(channel_.StartSend(), 0);
    for (int i = 0; i < kFrames; ++i) {
      DeliverFrame();
      clock_.AdvanceMs(33);
    }
    for (const auto& [seq, count] : transport_.sends()) sent_.push_back(seq);
    ASSERT_GE(sent_.size(), 300u);
  }
  void TearDown() override { channel_.Shutdown(); }
  void DeliverFrame() {
    I420VideoFrame frame;
    ASSERT_EQ(frame.CreateEmptyFrame(16, 16, 16, 8, 8), 0);
    channel_.DeliverFrame(frame);
  }

  int Nack(const std::vector<std::pair<uint16_t, uint16_t>>& fcis) {
    const std::vector<uint8_t> packet = RawNack(channel_.LocalSsrc(), fcis);
    return channel_.ReceivedRtcpPacket(packet.data(), packet.size());
  }
  // Sends of `seq` beyond the first.
  int Resends(uint16_t seq) { return transport_.sends()[seq] - 1; }

  static constexpr int kFrames = 5;
  rtc::ScopedFakeClock clock_;
  OneNalEncoder encoder_{100 * 1000};  // about 75 packets a frame
  RecordingTransport transport_;
  VideoChannel channel_{0, false, nullptr};
  std::vector<uint16_t> sent_;  // sequence numbers sent, in order
};

TEST_F(VideoChannelNackTest, RepeatedItemsResendEachPacketOnce) {
  const uint16_t pid = sent_[10];
  const int before = transport_.total();
  // One 2 KB NACK repeating one item with all mask bits set: 17 packets.
  ASSERT_EQ(Nack(std::vector<std::pair<uint16_t, uint16_t>>(500, {pid, 0xFFFF})), 0);
  EXPECT_EQ(transport_.total() - before, 17);
  for (int i = 0; i <= 16; ++i) EXPECT_EQ(Resends(static_cast<uint16_t>(pid + i)), 1) << i;
}

TEST_F(VideoChannelNackTest, APacketIsResentAtMostOncePerRoundTrip) {
  const uint16_t seq = sent_[20];
  // No round trip measured yet: a default interval applies.
  const struct {
    int64_t advanceMs;
    int resends;  // total after the NACK
  } steps[] = {{0, 1}, {0, 1}, {5, 1}, {50, 1}, {60, 2}, {1, 2}, {200, 3}};
  for (const auto& step : steps) {
    clock_.AdvanceMs(step.advanceMs);
    ASSERT_EQ(Nack({{seq, 0}}), 0);
    EXPECT_EQ(Resends(seq), step.resends) << "after " << step.advanceMs << " ms";
  }
  // A packet not asked for before is resent at once.
  ASSERT_EQ(Nack({{sent_[21], 0}}), 0);
  EXPECT_EQ(Resends(sent_[21]), 1);
}

TEST_F(VideoChannelNackTest, OneNackAsksForABoundedNumberOfPackets) {
  // Items covering every packet sent, each listing 17 distinct numbers.
  std::vector<std::pair<uint16_t, uint16_t>> fcis;
  for (size_t i = 0; i < sent_.size(); i += 17) fcis.push_back({sent_[i], 0xFFFF});
  const int before = transport_.total();
  ASSERT_EQ(Nack(fcis), 0);
  const int resent = transport_.total() - before;
  EXPECT_GT(resent, 0);
  EXPECT_LE(static_cast<size_t>(resent), kRtcpMaxNackSequenceNumbers);
  EXPECT_LT(static_cast<size_t>(resent), sent_.size());
}

TEST_F(VideoChannelNackTest, ResentBytesCountAsSent) {
  ASSERT_EQ(Nack({{sent_[0], 0xFFFF}}), 0);
  const VideoChannelStats stats = channel_.Stats();
  EXPECT_EQ(stats.retransmitted, 17u);
  EXPECT_EQ(stats.bytesSent, transport_.bytes());
  EXPECT_EQ(stats.packetsSent, static_cast<uint64_t>(transport_.total()));
}

// A receiver asking every 2 ms for every packet still stored while the
// pictures keep coming: the resends stay within half the media sent, and
// what it asks beyond that is counted.
TEST_F(VideoChannelNackTest, NackStormResendsWithinHalfTheMediaRate) {
  uint64_t nackBytes = 0;
  const uint64_t firstBefore = transport_.firstBytes();
  for (int64_t t = 0; t < 2300; t += 2) {
    if (t % 34 == 0) DeliverFrame();
    // The 400 numbers up to the last one sent, 17 to an item.
    std::vector<std::pair<uint16_t, uint16_t>> fcis;
    const uint16_t last = transport_.lastSeq();
    for (int back = 400 - 17; back >= 0; back -= 17) fcis.push_back({static_cast<uint16_t>(last - back - 16), 0xFFFF});
    const std::vector<uint8_t> packet = RawNack(channel_.LocalSsrc(), fcis);
    nackBytes += packet.size();
    ASSERT_EQ(channel_.ReceivedRtcpPacket(packet.data(), packet.size()), 0);
    clock_.AdvanceMs(2);
  }
  const uint64_t media = transport_.firstBytes();
  const uint64_t resent = transport_.resentBytes();
  EXPECT_LE(resent, media / 2);
  EXPECT_GT(resent, 0u);
  const VideoChannelStats stats = channel_.Stats();
  EXPECT_GT(stats.resendsRefused, 0u);
  EXPECT_EQ(stats.bytesSent, transport_.bytes());
  RecordProperty("media_bytes", std::to_string(media - firstBefore));
  RecordProperty("resent_bytes", std::to_string(resent));
  RecordProperty("nack_bytes", std::to_string(nackBytes));
  std::printf("storm: %llu media bytes during it, %llu resent, %llu of NACKs, %llu resends refused\n",
              static_cast<unsigned long long>(media - firstBefore), static_cast<unsigned long long>(resent),
              static_cast<unsigned long long>(nackBytes), static_cast<unsigned long long>(stats.resendsRefused));
}

}  // namespace
}  // namespace tavrin::webrtc
