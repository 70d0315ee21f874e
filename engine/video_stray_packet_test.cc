// A sending and a receiving video channel wired to each other on the fake
// clock (RTP one way, RTCP feedback the other), with an encoder that makes
// key frames only when asked and at most every 2.5 s, as the camera's does.
// Stray packets injected at the receiver (a jumped timestamp on the
// sender's SSRC, or another SSRC) must not blank the picture; packets in
// sequence on a new timeline or SSRC still take over.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "base/fake_clock.h"
#include "engine/i420_video_frame.h"
#include "engine/rtp_packet.h"
#include "engine/video_channel.h"
#include "engine/video_test_stream.h"

namespace tavrin::webrtc {
namespace {

constexpr int64_t kFrameMs = 40;
constexpr int64_t kKeyFrameGapMs = 2500;

// One slice of kNalBytes per picture (three packets at the default MTU):
// an IDR after its parameter sets when a key frame was asked for and the
// last one is kKeyFrameGapMs old, else a P slice.
class PacedKeyFrameEncoder : public VideoEncoder {
 public:
  static constexpr size_t kNalBytes = 3000;

  int32_t InitEncode(const VideoCodec*, int32_t, uint32_t) override { return 0; }
  int32_t RegisterEncodeCompleteCallback(EncodedImageCallback* callback) override {
    callback_ = callback;
    return 0;
  }
  int32_t Release() override { return 0; }
  int32_t Encode(const I420VideoFrame& frame, const CodecSpecificInfo*,
                 const std::vector<VideoFrameType>* types) override {
    const int64_t nowMs = rtc::TimeMillis();
    const bool asked = types != nullptr && !types->empty() && (*types)[0] == kKeyFrame;
    const bool key = lastKeyMs_ < 0 || (asked && nowMs - lastKeyMs_ >= kKeyFrameGapMs);
    if (key) lastKeyMs_ = nowMs;
    // A key frame opens with its parameter sets, as the camera's do.
    std::vector<uint8_t> out;
    if (key) out = {0, 0, 0, 1, 0x67, 0x42, 0x00, 0x1E, 0, 0, 0, 1, 0x68, 0xCE, 0x3C, 0x80};
    const std::vector<uint8_t> startCode = {0, 0, 0, 1, static_cast<uint8_t>(key ? 0x65 : 0x41)};
    out.insert(out.end(), startCode.begin(), startCode.end());
    out.insert(out.end(), kNalBytes, 0x5A);
    EncodedImage image(out.data(), out.size(), out.size());
    image._timeStamp = frame.timestamp();
    image._frameType = key ? kKeyFrame : kDeltaFrame;
    image._completeFrame = true;
    return callback_->Encoded(image, nullptr, nullptr);
  }
  int32_t SetChannelParameters(uint32_t, int64_t) override { return 0; }
  int32_t SetRates(uint32_t, uint32_t) override { return 0; }

 private:
  EncodedImageCallback* callback_ = nullptr;
  int64_t lastKeyMs_ = -1;
};

// RTP to `rtpTo`, RTCP to `rtcpTo`.
class WireTransport : public Transport {
 public:
  VideoChannel* rtpTo = nullptr;
  VideoChannel* rtcpTo = nullptr;
  int SendPacket(int, const void* data, int len) override {
    if (rtpTo) rtpTo->ReceivedRtpPacket(static_cast<const uint8_t*>(data), static_cast<size_t>(len));
    return len;
  }
  int SendRTCPPacket(int, const void* data, int len) override {
    if (rtcpTo) rtcpTo->ReceivedRtcpPacket(static_cast<const uint8_t*>(data), static_cast<size_t>(len));
    return len;
  }
};

enum class Stray { kJumpedTimestamp, kOtherSsrc };

class ChannelPair {
 public:
  ChannelPair() {
    toReceiver_.rtpTo = &receiver_;
    toSender_.rtcpTo = &sender_;
    EXPECT_EQ(sender_.RegisterSendTransport(&toReceiver_), 0);
    EXPECT_EQ(sender_.RegisterExternalEncoder(96, &encoder_), 0);
    EXPECT_EQ(receiver_.RegisterSendTransport(&toSender_), 0);
    EXPECT_EQ(receiver_.RegisterExternalDecoder(96, &decoder_), 0);
    EXPECT_EQ(receiver_.SetNackStatus(true), 0);
    EXPECT_EQ(receiver_.StartReceive(), 0);
    EXPECT_EQ(sender_.StartSend(), 0);
  }
  ~ChannelPair() {
    sender_.Shutdown();
    receiver_.Shutdown();
  }

  // One picture, then a frame time of processing.
  void SendPicture() {
    I420VideoFrame frame;
    frame.CreateEmptyFrame(16, 16, 16, 8, 8);
    sender_.DeliverFrame(frame);
    ++sent_;
    for (int64_t t = 0; t < kFrameMs; t += 10) {
      sender_.Process();
      receiver_.Process();
      clock_.AdvanceMs(10);
    }
  }
  void Inject(const std::vector<uint8_t>& packet) { receiver_.ReceivedRtpPacket(packet.data(), packet.size()); }
  uint64_t Shown() { return receiver_.Stats().framesDecoded; }
  uint32_t SenderSsrc() { return sender_.LocalSsrc(); }
  uint64_t sent() const { return sent_; }

 private:
  rtc::ScopedFakeClock clock_;
  PacedKeyFrameEncoder encoder_;
  ShowingDecoder decoder_;
  VideoChannel sender_{0, false, nullptr};
  VideoChannel receiver_{1, false, nullptr};
  WireTransport toReceiver_;
  WireTransport toSender_;
  uint64_t sent_ = 0;
};

TEST(VideoStrayPacketTest, StrayPacketsLeaveThePictureShown) {
  const struct {
    Stray kind;
    int perSecond;
  } cases[] = {
      {Stray::kJumpedTimestamp, 0},
      {Stray::kJumpedTimestamp, 1},
      {Stray::kJumpedTimestamp, 5},
      {Stray::kOtherSsrc, 1},
      {Stray::kOtherSsrc, 5},
  };
  constexpr uint64_t kPictures = 250;  // ten seconds
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << (c.kind == Stray::kOtherSsrc ? "other SSRC" : "jumped timestamp") << ", "
                                      << c.perSecond << " a second");
    ChannelPair pair;
    std::mt19937 random(c.perSecond);
    const uint64_t everyPictures = c.perSecond == 0 ? kPictures + 1 : 1000 / kFrameMs / static_cast<uint64_t>(c.perSecond);
    uint32_t lastTimestamp = 0;
    while (pair.sent() < kPictures) {
      pair.SendPicture();
      lastTimestamp = static_cast<uint32_t>(rtc::TimeMillis() * 90);
      if (pair.sent() % everyPictures != 0) continue;
      const uint16_t seq = static_cast<uint16_t>(random());
      if (c.kind == Stray::kJumpedTimestamp) {
        // Anywhere at least 2^30 away, either way.
        const uint32_t jump = (1u << 30) + random() % (1u << 31);
        pair.Inject(NalPacket(pair.SenderSsrc(), seq, lastTimestamp + jump, 0x41));
      } else {
        pair.Inject(NalPacket(random() | 1u, seq, static_cast<uint32_t>(random()), 0x41));
      }
    }
    const uint64_t shown = pair.Shown();
    EXPECT_GE(shown * 100, kPictures * 95) << shown << " of " << kPictures << " pictures shown";
    std::printf("%s, %d a second: %llu of %llu pictures shown\n",
                c.kind == Stray::kOtherSsrc ? "other SSRC" : "jumped timestamp", c.perSecond,
                static_cast<unsigned long long>(shown), static_cast<unsigned long long>(kPictures));
  }
}

// A sender that really starts over (another SSRC, or a timeline that jumped)
// sends packets in sequence: its first key picture (parameter sets and an
// IDR, three packets) is shown, none of it lost to the confirmation.
TEST(VideoStrayPacketTest, PacketsInSequenceOnANewTimelineOrSsrcTakeOver) {
  const struct {
    const char* what;
    bool newSsrc;
  } cases[] = {{"new SSRC", true}, {"same SSRC, timestamp jumped by 2^31", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ChannelPair pair;
    for (int i = 0; i < 10; ++i) pair.SendPicture();
    ASSERT_EQ(pair.Shown(), 10u);
    const uint32_t ssrc = c.newSsrc ? 0x5EED0001u : pair.SenderSsrc();
    const uint32_t ts = static_cast<uint32_t>(rtc::TimeMillis() * 90) + (c.newSsrc ? 12345u : 0x80000000u);
    pair.Inject(NalPacket(ssrc, 40000, ts, 0x67, false));
    pair.Inject(NalPacket(ssrc, 40001, ts, 0x68, false));
    EXPECT_EQ(pair.Shown(), 10u);
    pair.Inject(NalPacket(ssrc, 40002, ts, 0x65));
    EXPECT_EQ(pair.Shown(), 11u);
  }
}

}  // namespace
}  // namespace tavrin::webrtc
