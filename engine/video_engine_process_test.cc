// The engine's process thread runs each channel's periodic work when it is
// due and sleeps in between: an idle channel wakes it only for its reports
// and rate window, a frame waiting for repairs is decoded when its wait
// ends, NACKs are repeated at their resend time, and key-frame requests at
// their repeat time. Everything runs on the fake clock; the thread's runs
// are counted over simulated time.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>
#include <vector>

#include "base/fake_clock.h"
#include "engine/video_engine_impl.h"
#include "engine/video_test_stream.h"

namespace tavrin::webrtc {
namespace {

constexpr uint32_t kRemoteSsrc = 0x5eed;
constexpr uint8_t kIdr = 0x65;
constexpr uint8_t kSlice = 0x41;

class RtcpCountingTransport : public Transport {
 public:
  int SendPacket(int, const void*, int len) override { return len; }
  int SendRTCPPacket(int, const void*, int len) override {
    ++rtcp;
    return len;
  }
  std::atomic<int> rtcp{0};
};

class KeyFrameAskCounter : public ViEDecoderObserver {
 public:
  void IncomingCodecChanged(int, const VideoCodec&) override {}
  void IncomingRate(int, unsigned int, unsigned int) override {}
  void RequestNewKeyFrame(int) override { ++asks; }
  std::atomic<int> asks{0};
};

class EngineProcessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(engine_->Init(), 0);
    ASSERT_EQ(engine_->CreateChannel(channel_), 0);
    ASSERT_EQ(engine_->RegisterSendTransport(channel_, transport_), 0);
    ASSERT_EQ(engine_->RegisterExternalReceiveCodec(channel_, 96, &decoder_, false, 0), 0);
  }
  void TearDown() override {
    EXPECT_EQ(engine_->DeleteChannel(channel_), 0);
    VideoEngine* engine = engine_;
    EXPECT_TRUE(VideoEngine::Delete(engine));
  }
  void StartReceive() {
    ASSERT_EQ(engine_->StartReceive(channel_), 0);
    rtc::RunUntilIdle();
  }
  void Inject(const std::vector<uint8_t>& packet) {
    engine_->ReceivedRTPPacket(channel_, packet.data(), packet.size());
    rtc::RunUntilIdle();
  }
  VideoChannelStats Stats() {
    VideoChannelStats stats;
    EXPECT_TRUE(engine_->ChannelStats(channel_, &stats));
    return stats;
  }

  rtc::ScopedFakeClock clock_;  // first: the engine's thread reads it
  RtcpCountingTransport transport_;
  ShowingDecoder decoder_;
  VideoEngineImpl* engine_ = static_cast<VideoEngineImpl*>(VideoEngine::Create());
  int channel_ = -1;
};

TEST_F(EngineProcessTest, IdleChannelWakesTheThreadOnlyForReportsAndRates) {
  StartReceive();
  const uint64_t start = engine_->ProcessRuns();
  // Time stands still, so nothing falls due: the thread must not run at all
  // (a fixed tick would have run every few milliseconds).
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(engine_->ProcessRuns(), start);

  clock_.AdvanceMs(10'000);
  // One report a second, the first half a second in, all on time.
  EXPECT_EQ(transport_.rtcp.load(), 10);
  // A report and a rate window a second: 20 runs, not 2,000.
  EXPECT_LE(engine_->ProcessRuns() - start, 20u);
}

TEST_F(EngineProcessTest, FrameWaitingForRepairsIsDecodedWhenItsWaitEnds) {
  StartReceive();
  // An IDR whose first fragment alone arrived, then a later picture.
  Inject(H264Packet(kRemoteSsrc, 10, 0, {0x7C, 0x85}, false));
  Inject(NalPacket(kRemoteSsrc, 12, 3000, kSlice));
  const uint64_t runs = engine_->ProcessRuns();
  clock_.AdvanceMs(VCMJitterBuffer::kMinIncompleteWaitMs - 1);
  EXPECT_EQ(decoder_.decoded.load(), 0);
  EXPECT_EQ(engine_->ProcessRuns(), runs) << "woke before anything was due";
  clock_.AdvanceMs(1);
  EXPECT_EQ(decoder_.decoded.load(), 1) << "the incomplete IDR goes to the decoder when its wait ends";
}

TEST_F(EngineProcessTest, NackIsRepeatedAtItsResendTimeUntilItsRetriesRunOut) {
  ASSERT_EQ(engine_->SetNACKStatus(channel_, true), 0);
  StartReceive();
  Inject(NalPacket(kRemoteSsrc, 20, 0, kIdr));
  Inject(NalPacket(kRemoteSsrc, 22, 3000, kSlice));
  EXPECT_EQ(Stats().nacksSent, 1u) << "a new gap is asked for at once";
  // No round trip known yet: a repeat every kUnknownRttResendMs.
  clock_.AdvanceMs(VCMJitterBuffer::kUnknownRttResendMs - 1);
  EXPECT_EQ(Stats().nacksSent, 1u);
  clock_.AdvanceMs(1);
  EXPECT_EQ(Stats().nacksSent, 2u);
  clock_.AdvanceMs(2000);
  EXPECT_EQ(Stats().nacksSent, static_cast<uint64_t>(VCMJitterBuffer::kMaxNackRetries));
}

// Pictures without a key frame: the request is repeated every
// kKeyFrameRepeatMs, as a PLI when that method is set, to the observer
// either way.
TEST_F(EngineProcessTest, KeyFrameRequestIsRepeatedAtItsPace) {
  const struct {
    ViEKeyFrameRequestMethod method;
    uint64_t plis;
  } cases[] = {{kViEKeyFrameRequestPliRtcp, 6}, {kViEKeyFrameRequestNone, 0}};
  for (const auto& c : cases) {
    int channel = -1;
    ASSERT_EQ(engine_->CreateChannel(channel), 0);
    KeyFrameAskCounter observer;
    ASSERT_EQ(engine_->RegisterSendTransport(channel, transport_), 0);
    ASSERT_EQ(engine_->RegisterDecoderObserver(channel, observer), 0);
    ShowingDecoder decoder;
    ASSERT_EQ(engine_->RegisterExternalReceiveCodec(channel, 96, &decoder, false, 0), 0);
    ASSERT_EQ(engine_->SetKeyFrameRequestMethod(channel, c.method), 0);
    ASSERT_EQ(engine_->StartReceive(channel), 0);
    const std::vector<uint8_t> slice = NalPacket(kRemoteSsrc, 30, 0, kSlice);
    ASSERT_EQ(engine_->ReceivedRTPPacket(channel, slice.data(), slice.size()), 0);
    rtc::RunUntilIdle();
    clock_.AdvanceMs(5 * VideoChannel::kKeyFrameRepeatMs);
    VideoChannelStats stats;
    ASSERT_TRUE(engine_->ChannelStats(channel, &stats));
    EXPECT_EQ(stats.plisSent, c.plis) << c.method;
    EXPECT_EQ(observer.asks.load(), 6) << c.method;
    EXPECT_EQ(engine_->DeregisterDecoderObserver(channel), 0);
    EXPECT_EQ(engine_->DeleteChannel(channel), 0);
  }
}

}  // namespace
}  // namespace tavrin::webrtc
