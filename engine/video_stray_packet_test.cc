// A sending and a receiving video channel wired to each other on the fake
// clock (RTP one way, RTCP feedback the other), with an encoder that makes
// key frames only when asked and at most every 2.5 s, as the camera's does.
// Stray packets injected at the receiver (copies of the sender's packets
// moved off its timeline, a second sender on its SSRC, or another SSRC)
// must not blank the picture; a sender that really starts over still takes
// over once its old timeline has gone quiet.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <functional>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <vector>

#include "base/fake_clock.h"
#include "engine/i420_video_frame.h"
#include "engine/rtp_packet.h"
#include "engine/video_channel.h"
#include "engine/video_test_stream.h"

namespace tavrin::webrtc {
namespace {

using Bytes = std::vector<uint8_t>;

constexpr int64_t kFrameMs = 40;
constexpr int64_t kKeyFrameGapMs = 2500;
constexpr uint64_t kWarmUpPictures = 25;
constexpr uint64_t kCountedPictures = 250;  // ten seconds

uint16_t SeqOf(const Bytes& p) { return static_cast<uint16_t>((p[2] << 8) | p[3]); }
uint32_t TimestampOf(const Bytes& p) {
  return (uint32_t{p[4]} << 24) | (uint32_t{p[5]} << 16) | (uint32_t{p[6]} << 8) | p[7];
}
void SetSeq(Bytes& p, uint16_t seq) {
  p[2] = static_cast<uint8_t>(seq >> 8);
  p[3] = static_cast<uint8_t>(seq);
}
void SetTimestamp(Bytes& p, uint32_t ts) {
  for (int i = 0; i < 4; ++i) p[4 + i] = static_cast<uint8_t>(ts >> (24 - 8 * i));
}
void SetSsrc(Bytes& p, uint32_t ssrc) {
  for (int i = 0; i < 4; ++i) p[8 + i] = static_cast<uint8_t>(ssrc >> (24 - 8 * i));
}
// `p` with its sequence number and timestamp moved.
Bytes Moved(Bytes p, int seqBy, uint32_t tsBy) {
  SetSeq(p, static_cast<uint16_t>(SeqOf(p) + seqBy));
  SetTimestamp(p, TimestampOf(p) + tsBy);
  return p;
}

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
    const bool asked = answersRequests && types != nullptr && !types->empty() && (*types)[0] == kKeyFrame;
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

  bool answersRequests = true;  // false: key frames only when the stream starts

 private:
  EncodedImageCallback* callback_ = nullptr;
  int64_t lastKeyMs_ = -1;
};

// RTP to `rtpTo` (each packet first passed to `onRtp`, which may rewrite
// or drop it), RTCP to `rtcpTo`.
class WireTransport : public Transport {
 public:
  VideoChannel* rtpTo = nullptr;
  VideoChannel* rtcpTo = nullptr;
  std::function<bool(Bytes&)> onRtp;
  int SendPacket(int, const void* data, int len) override {
    Bytes packet(static_cast<const uint8_t*>(data), static_cast<const uint8_t*>(data) + len);
    if (onRtp && !onRtp(packet)) return len;
    if (rtpTo) rtpTo->ReceivedRtpPacket(packet.data(), packet.size());
    return len;
  }
  int SendRTCPPacket(int, const void* data, int len) override {
    if (rtcpTo) rtcpTo->ReceivedRtcpPacket(static_cast<const uint8_t*>(data), static_cast<size_t>(len));
    return len;
  }
};

class ChannelPair {
 public:
  explicit ChannelPair(double loss = 0.0, uint32_t seed = 1) : loss_(loss), random_(seed) {
    toReceiver_.rtpTo = &receiver_;
    toReceiver_.onRtp = [this](Bytes& p) { return OnCameraPacket(p); };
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
    if (injector_) injector_->Shutdown();
    sender_.Shutdown();
    receiver_.Shutdown();
  }

  // One picture, then a frame time of processing.
  void SendPicture() {
    I420VideoFrame frame;
    frame.CreateEmptyFrame(16, 16, 16, 8, 8);
    sender_.DeliverFrame(frame);
    if (injector_) injector_->DeliverFrame(frame);
    ++sent_;
    Idle(kFrameMs);
  }
  // `ms` of processing with no picture sent.
  void Idle(int64_t ms) {
    for (int64_t t = 0; t < ms; t += 10) {
      sender_.Process();
      if (injector_) injector_->Process();
      receiver_.Process();
      clock_.AdvanceMs(10);
    }
  }
  void AnswerKeyFrameRequests(bool answer) { encoder_.answersRequests = answer; }
  void Inject(const Bytes& packet) { receiver_.ReceivedRtpPacket(packet.data(), packet.size()); }
  // From now on the camera's packets leave with their sequence numbers and
  // timestamps moved: its timeline began again.
  void RestartCameraTimeline(int seqBy, uint32_t tsBy) { restart_ = std::pair{seqBy, tsBy}; }
  // A second sender of its own pictures on the camera's SSRC, its sequence
  // numbers and timestamps `seqBy` and `tsBy` from the camera's.
  void StartInjector(int seqBy, uint32_t tsBy) {
    injector_.emplace(2, false, nullptr);
    toInjectorTarget_.rtpTo = &receiver_;
    const Bytes camera = lastLive_;
    toInjectorTarget_.onRtp = [this, camera, seqBy, tsBy, first = std::optional<Bytes>()](Bytes& p) mutable {
      if (!first) first = p;
      const uint16_t seq = static_cast<uint16_t>(SeqOf(camera) + seqBy + (SeqOf(p) - SeqOf(*first)));
      const uint32_t ts = TimestampOf(camera) + tsBy + (TimestampOf(p) - TimestampOf(*first));
      SetSeq(p, seq);
      SetTimestamp(p, ts);
      SetSsrc(p, sender_.LocalSsrc());
      injectorTimestamps_.insert(ts);
      return true;
    };
    EXPECT_EQ(injector_->RegisterSendTransport(&toInjectorTarget_), 0);
    EXPECT_EQ(injector_->RegisterExternalEncoder(96, &injectorEncoder_), 0);
    EXPECT_EQ(injector_->StartSend(), 0);
  }

  // The camera's last packet, and every packet of its last key picture, as
  // they reached the receiver.
  const Bytes& LastLive() const { return lastLive_; }
  const std::vector<Bytes>& LastKeyPicture() const { return lastKeyPicture_; }
  uint64_t sent() const { return sent_; }
  // Distinct camera pictures shown, of those sent after picture `from`.
  uint64_t CameraPicturesShown(uint64_t from) {
    std::set<uint32_t> shown;
    for (uint32_t ts : decoder_.DecodedTimestamps())
      if (cameraTimestamps_.count(ts) != 0 && cameraTimestamps_.at(ts) >= from) shown.insert(ts);
    return shown.size();
  }
  uint64_t InjectorPicturesShown() {
    uint64_t shown = 0;
    for (uint32_t ts : decoder_.DecodedTimestamps()) shown += injectorTimestamps_.count(ts);
    return shown;
  }
  int64_t NowMs() const { return rtc::TimeMillis(); }
  VideoChannelStats ReceiverStats() { return receiver_.Stats(); }

 private:
  bool OnCameraPacket(Bytes& p) {
    if (restart_) {
      SetSeq(p, static_cast<uint16_t>(SeqOf(p) + restart_->first));
      SetTimestamp(p, TimestampOf(p) + restart_->second);
    }
    cameraTimestamps_.emplace(TimestampOf(p), sent_);
    if (loss_ > 0 && std::uniform_real_distribution<double>(0, 1)(random_) < loss_) return false;
    // A picture starts with the packet after a marker.
    if (lastLive_.empty() || (lastLive_[1] & 0x80) != 0) {
      const uint8_t nal = p[12] & 0x1F;
      if (nal == 7 || nal == 5 || (nal == 28 && (p[13] & 0x1F) == 5)) lastKeyPicture_.clear();
      keyPictureOpen_ = nal == 7 || nal == 5 || (nal == 28 && (p[13] & 0x1F) == 5);
    }
    if (keyPictureOpen_) lastKeyPicture_.push_back(p);
    lastLive_ = p;
    return true;
  }

  rtc::ScopedFakeClock clock_;
  const double loss_;
  std::mt19937 random_;
  PacedKeyFrameEncoder encoder_;
  PacedKeyFrameEncoder injectorEncoder_;
  ShowingDecoder decoder_;
  VideoChannel sender_{0, false, nullptr};
  VideoChannel receiver_{1, false, nullptr};
  std::optional<VideoChannel> injector_;
  WireTransport toReceiver_;
  WireTransport toSender_;
  WireTransport toInjectorTarget_;
  std::optional<std::pair<int, uint32_t>> restart_;
  std::map<uint32_t, uint64_t> cameraTimestamps_;  // to the picture count when sent
  std::set<uint32_t> injectorTimestamps_;
  Bytes lastLive_;
  bool keyPictureOpen_ = false;
  std::vector<Bytes> lastKeyPicture_;
  uint64_t sent_ = 0;
};

constexpr uint32_t k2p30 = 1u << 30;

// Each row: strays injected per event, events a second, link loss.
struct StrayRow {
  const char* what;
  int perSecond;
  double loss;
  // The packets of one event; `event` counts from 0.
  std::function<std::vector<Bytes>(ChannelPair&, std::mt19937&, int event)> strays;
};

TEST(VideoStrayPacketTest, StrayPacketsLeaveThePictureShown) {
  const auto jumped = [](uint32_t by) {
    return [by](ChannelPair& pair, std::mt19937&, int) {
      return std::vector<Bytes>{Moved(pair.LastLive(), 7000, by)};
    };
  };
  const auto walking = [](ChannelPair& pair, std::mt19937&, int) {
    // Two strays in sequence: the second further on from the first.
    return std::vector<Bytes>{Moved(pair.LastLive(), 7000, 3 * k2p30 / 4),
                              Moved(pair.LastLive(), 7001, 3 * k2p30 / 2)};
  };
  const auto keyPictureCopy = [](ChannelPair& pair, std::mt19937&, int) {
    std::vector<Bytes> copy;
    for (const Bytes& p : pair.LastKeyPicture()) copy.push_back(Moved(p, 9000, 1u << 29));
    return copy;
  };
  const StrayRow rows[] = {
      {"+0.75*2^30", 1, 0, jumped(3 * k2p30 / 4)},
      {"+0.75*2^30", 5, 0, jumped(3 * k2p30 / 4)},
      {"+0.75*2^30", 25, 0, jumped(3 * k2p30 / 4)},
      {"two walking +0.75*2^30 then +1.5*2^30", 1, 0, walking},
      {"two walking +0.75*2^30 then +1.5*2^30", 5, 0, walking},
      {"four a picture, 2^28 + k*90000 ahead", 25, 0,
       [](ChannelPair& pair, std::mt19937&, int event) {
         std::vector<Bytes> four;
         for (int i = 0; i < 4; ++i) {
           const int k = 4 * event + i;
           four.push_back(Moved(pair.LastLive(), 11000 + k, (1u << 28) + static_cast<uint32_t>(k) * 90000));
         }
         return four;
       }},
      {"a copy of a key picture 2^29 ahead", 1, 0, keyPictureCopy},
      {"a copy of a key picture 2^29 ahead", 5, 0, keyPictureCopy},
      {"sequence 30000 ahead once, 2 % loss", 0, 0.02,
       [](ChannelPair& pair, std::mt19937&, int) { return std::vector<Bytes>{Moved(pair.LastLive(), 30000, 0)}; }},
      {"2^30 or more either way", 5, 0,
       [](ChannelPair& pair, std::mt19937& random, int) {
         return std::vector<Bytes>{Moved(pair.LastLive(), static_cast<int>(random() % 65536),
                                         k2p30 + static_cast<uint32_t>(random() % (1u << 31)))};
       }},
      {"another SSRC", 5, 0,
       [](ChannelPair&, std::mt19937& random, int) {
         return std::vector<Bytes>{NalPacket(random() | 1u, static_cast<uint16_t>(random()),
                                             static_cast<uint32_t>(random()), 0x41)};
       }},
  };
  for (const StrayRow& row : rows) {
    SCOPED_TRACE(::testing::Message() << row.what << ", " << row.perSecond << " a second");
    ChannelPair pair(row.loss, 3);
    std::mt19937 random(row.perSecond + 11);
    const uint64_t total = kWarmUpPictures + kCountedPictures;
    // perSecond 0: a single event in the middle of the counted pictures.
    const uint64_t every = row.perSecond == 0 ? total : 1000 / kFrameMs / static_cast<uint64_t>(row.perSecond);
    int event = 0;
    while (pair.sent() < total) {
      pair.SendPicture();
      const bool due = row.perSecond == 0 ? pair.sent() == kWarmUpPictures + kCountedPictures / 2
                                          : pair.sent() > kWarmUpPictures && pair.sent() % every == 0;
      if (!due) continue;
      for (const Bytes& stray : row.strays(pair, random, event++)) pair.Inject(stray);
    }
    const uint64_t shown = pair.CameraPicturesShown(kWarmUpPictures);
    EXPECT_GE(shown * 100, kCountedPictures * 95) << shown << " of " << kCountedPictures << " pictures shown";
    std::printf("%s, %d a second: %llu of %llu pictures shown\n", row.what, row.perSecond,
                static_cast<unsigned long long>(shown), static_cast<unsigned long long>(kCountedPictures));
  }
}

// A second sender with the camera's SSRC, its own pictures on another
// timeline: while the camera keeps sending, the camera keeps the view.
TEST(VideoStrayPacketTest, ASecondSenderOnTheCameraSsrcIsDropped) {
  ChannelPair pair;
  while (pair.sent() < kWarmUpPictures) pair.SendPicture();
  pair.StartInjector(5000, 1u << 29);
  while (pair.sent() < kWarmUpPictures + kCountedPictures) pair.SendPicture();
  const uint64_t shown = pair.CameraPicturesShown(kWarmUpPictures);
  EXPECT_GE(shown * 100, kCountedPictures * 95) << shown << " of " << kCountedPictures << " camera pictures shown";
  EXPECT_EQ(pair.InjectorPicturesShown(), 0u);
  std::printf("injector from picture %llu: %llu of %llu camera pictures shown, %llu of the injector's\n",
              static_cast<unsigned long long>(kWarmUpPictures), static_cast<unsigned long long>(shown),
              static_cast<unsigned long long>(kCountedPictures),
              static_cast<unsigned long long>(pair.InjectorPicturesShown()));
}

// A slow camera, or a pause in a normal stream (an encoder stall, a radio
// gap with the sequence intact), goes on where it left off: every picture
// is shown and no key picture is asked for, whether or not the camera would
// answer the request.
TEST(VideoStrayPacketTest, ASlowCameraOrAPauseShowsEveryPicture) {
  const struct {
    const char* what;
    int64_t gapMs;    // between pictures
    int64_t pauseMs;  // once, after kPictures / 2; 0: none
  } cases[] = {
      {"a picture every 0.5 s", 500, 0},  {"a picture every 1 s", 1000, 0},
      {"a picture every 2 s", 2000, 0},   {"a picture every 2.5 s", 2500, 0},
      {"a picture every 5 s", 5000, 0},   {"a pause of 1 s", kFrameMs, 1000},
      {"a pause of 2.1 s", kFrameMs, 2100}, {"a pause of 3 s", kFrameMs, 3000},
      {"a pause of 5 s", kFrameMs, 5000},
  };
  constexpr uint64_t kPictures = 20;
  for (const auto& c : cases) {
    for (bool answers : {true, false}) {
      SCOPED_TRACE(::testing::Message() << c.what << (answers ? "" : ", key frame requests unanswered"));
      ChannelPair pair;
      pair.AnswerKeyFrameRequests(answers);
      pair.SendPicture();
      ASSERT_EQ(pair.CameraPicturesShown(0), 1u);
      const uint64_t plis = pair.ReceiverStats().plisSent;
      while (pair.sent() < kPictures) {
        pair.Idle(c.gapMs - kFrameMs);
        if (c.pauseMs > 0 && pair.sent() == kPictures / 2) pair.Idle(c.pauseMs);
        pair.SendPicture();
      }
      EXPECT_EQ(pair.CameraPicturesShown(0), kPictures);
      EXPECT_EQ(pair.ReceiverStats().plisSent, plis) << "a key picture was asked for";
      std::printf("%s%s: %llu of %llu pictures shown, %llu key picture requests\n", c.what,
                  answers ? "" : " (requests unanswered)",
                  static_cast<unsigned long long>(pair.CameraPicturesShown(0)),
                  static_cast<unsigned long long>(kPictures),
                  static_cast<unsigned long long>(pair.ReceiverStats().plisSent - plis));
    }
  }
}

// A camera that restarts keeps its SSRC and stamps from a new clock and
// sequence: once its old timeline has gone quiet, the new one is believed
// and pictures come back within two seconds.
TEST(VideoStrayPacketTest, ARestartedCameraShowsPicturesAgainWithinTwoSeconds) {
  constexpr uint32_t kHour = 3600u * 90000u;
  const struct {
    const char* what;
    int seqBy;
    uint32_t tsBy;
    bool strays;  // a stray after every picture
  } cases[] = {
      {"1 h behind", 12345, 0u - kHour, false},
      {"2^31 - 1 ahead", 0, 0x7FFFFFFFu, false},
      {"3 s ahead, sequence near", 3, 3 * 90000, false},
      // Half a picture off the old stamps, so that pictures are told apart.
      {"a second behind, sequence near", -40, 0u - 90000 - 1800, false},
      {"1 h behind, among strays", 12345, 0u - kHour, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ChannelPair pair;
    // Past the encoder's key-frame gap, so that a request is answered at once.
    while (pair.sent() * kFrameMs < kKeyFrameGapMs + 200) pair.SendPicture();
    const uint64_t restartAt = pair.sent();
    pair.RestartCameraTimeline(c.seqBy, c.tsBy);
    const int64_t restartMs = pair.NowMs();
    while (pair.CameraPicturesShown(restartAt) == 0 && pair.NowMs() - restartMs < 5000) {
      pair.SendPicture();
      if (c.strays) pair.Inject(Moved(pair.LastLive(), 7000, 3u << 28));
    }
    EXPECT_LE(pair.NowMs() - restartMs, 2000) << "pictures came back only after "
                                              << pair.NowMs() - restartMs << " ms";
    std::printf("restart, %s: pictures back after %lld ms\n", c.what,
                static_cast<long long>(pair.NowMs() - restartMs));
    // And they go on.
    const uint64_t resumedAt = pair.sent();
    for (int i = 0; i < 25; ++i) pair.SendPicture();
    EXPECT_GE(pair.CameraPicturesShown(resumedAt), 24u);
  }
}

// A sender that really starts over on another SSRC sends packets in
// sequence: its first key picture (parameter sets and an IDR, three
// packets) is shown, none of it lost to the confirmation.
TEST(VideoStrayPacketTest, PacketsInSequenceOfANewSsrcTakeOver) {
  ChannelPair pair;
  for (int i = 0; i < 10; ++i) pair.SendPicture();
  ASSERT_EQ(pair.ReceiverStats().framesDecoded, 10u);
  const uint32_t ts = static_cast<uint32_t>(rtc::TimeMillis() * 90) + 12345u;
  pair.Inject(NalPacket(0x5EED0001u, 40000, ts, 0x67, false));
  pair.Inject(NalPacket(0x5EED0001u, 40001, ts, 0x68, false));
  EXPECT_EQ(pair.ReceiverStats().framesDecoded, 10u);
  pair.Inject(NalPacket(0x5EED0001u, 40002, ts, 0x65));
  EXPECT_EQ(pair.ReceiverStats().framesDecoded, 11u);
}

}  // namespace
}  // namespace tavrin::webrtc
