// Two engines exchanging H.264 over UDP on loopback through an impairment
// shim, and an independent packetizer (ffmpeg's RTP muxer) feeding one.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <set>
#include <string>
#include <thread>
#include <vector>
#include "engine/rtcp_session.h"
#include "tests/video_loopback/video_loopback_harness.h"

namespace tavrin::webrtc::testing {
namespace {

using std::chrono::milliseconds;

// The encoder's own key frames: five seconds' worth at the loop's 30 a
// second, counted from the first frame.
constexpr uint32_t kEncoderKeyInterval = 5 * 30;

// Waits (bounded) until `done` holds; network delivery has no fake clock.
template <class F>
bool WaitFor(F done, int timeoutMs) {
  const auto end = std::chrono::steady_clock::now() + milliseconds(timeoutMs);
  while (std::chrono::steady_clock::now() < end) {
    if (done()) return true;
    std::this_thread::sleep_for(milliseconds(10));
  }
  return done();
}

TEST(VideoLoopbackTest, LossyLinkDecodesWithNackRepairsAndReportsSenderNtp) {
  Impairment impairment;
  impairment.loss = 0.05;
  impairment.duplicate = 0.03;
  impairment.reorder = 0.05;
  impairment.seed = 7;
  VideoLoopback loop(512, 384, impairment, /*nack=*/true);
  constexpr uint32_t kFrames = 100;
  // At the codec's 30 a second: faster pictures are the send path's to drop.
  for (uint32_t i = 0; i < kFrames; ++i) {
    loop.PushFrame(i);
    std::this_thread::sleep_for(milliseconds(34));
  }
  WaitFor([&] { return loop.RenderedCount() >= kFrames * 95 / 100; }, 10000);
  std::set<uint32_t> good;
  for (const RenderedFrame& r : loop.Rendered())
    if (r.psnr >= 30.0) good.insert(r.counter);
  EXPECT_GE(good.size(), kFrames * 95 / 100) << "frames rendered at 30 dB or better";
  EXPECT_GT(loop.SenderStats().retransmitted, 0u);
  EXPECT_EQ(loop.SenderStats().resendsRefused, 0u) << "repairs of a lossy link stay within the resend budget";
  EXPECT_GT(loop.ReceiverStats().nacksSent, 0u);

  uint32_t secs = 0;
  uint32_t frac = 0;
  ASSERT_TRUE(WaitFor(
      [&] {
        loop.receiverRtp()->GetRemoteRtcpNtp(loop.receiverChannel(), &secs, &frac, nullptr, nullptr,
                                             nullptr);
        return secs != 0;
      },
      2000));
  // The sender's SR time: its wall clock, seconds ago at most.
  const NtpTime now = NtpNow();
  EXPECT_LE(secs, now.seconds);
  EXPECT_GE(secs + 5, now.seconds);
}

TEST(VideoLoopbackTest, DroppedKeyFrameIsRecoveredByPli) {
  Impairment impairment;
  impairment.dropFirstKeyFrame = true;
  VideoLoopback loop(512, 384, impairment, /*nack=*/false);
  uint32_t counter = 0;
  // Frames at 30/s until something is rendered, stopping short of the
  // encoder's own next key frame: a picture then came from a key frame the
  // receiver asked for. Counted in frames, which a busy machine pushes no
  // faster: they take 5 s at least, twice the encoder's 2.5 s between
  // forced key frames.
  while (loop.RenderedCount() == 0 && counter < kEncoderKeyInterval) {
    loop.PushFrame(counter++);
    std::this_thread::sleep_for(milliseconds(33));
  }
  ASSERT_TRUE(WaitFor([&] { return loop.RenderedCount() > 0; }, 10000))
      << "no picture before the encoder's own key frame";
  EXPECT_GT(loop.ReceiverStats().plisSent, 0u);
  EXPECT_GT(loop.SenderStats().plisReceived, 0u);
  const RenderedFrame first = loop.Rendered().front();
  EXPECT_GE(first.psnr, 30.0);
}

// A camera that restarts: a new SSRC whose clock began again hours behind,
// or the same SSRC whose timestamps jump far (either way) and stay there.
// The receiver must start over from a key frame it asks for, not wait out
// the old uptime nor the encoder's own next key frame: in every case the
// first picture after the jump comes before that one would (counted in
// frames, which load does not move), and pictures typically come back
// within a second (the median of the cases: one case slowed by a busy
// machine does not decide it).
TEST(VideoLoopbackTest, PicturesResumeWithinASecondAfterTheSenderTimelineJumps) {
  constexpr uint32_t kHour = 3600u * 90000u;
  std::vector<int64_t> resumeUs;
  const struct {
    const char* what;
    StreamRewrite rewrite;
  } cases[] = {
      {"new SSRC 1 h behind", {0x5EED0001u, 0u - kHour, 12345}},
      {"new SSRC 6 h behind", {0x5EED0006u, 0u - 6 * kHour, 40000}},
      {"same SSRC forward by 2^31 - 1", {0, 0x7FFFFFFFu, 0}},
      {"same SSRC back by 2^30", {0, 0u - (1u << 30), 0}},
      {"same SSRC 1 h behind", {0, 0u - kHour, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    VideoLoopback loop(512, 384, Impairment{}, /*nack=*/true);
    uint32_t counter = 0;
    // Pictures, then past the encoder's key-frame distance from the first
    // one, so that a key-frame request is answered at once.
    const int64_t start = SteadyMicros();
    int64_t firstPictureUs = -1;
    while (firstPictureUs < 0 ? SteadyMicros() - start < 10'000'000
                              : SteadyMicros() - firstPictureUs < (H264Encoder::kMinKeyFrameIntervalMs + 200) * 1000) {
      loop.PushFrame(counter++);
      std::this_thread::sleep_for(milliseconds(33));
      if (firstPictureUs < 0 && loop.RenderedCount() > 0) firstPictureUs = SteadyMicros();
    }
    ASSERT_GE(firstPictureUs, 0) << "no picture before the jump";
    const uint32_t jumpAt = counter;
    ASSERT_LT(jumpAt + 10, kEncoderKeyInterval) << "the jump must come well before the encoder's next key frame";
    loop.RewriteSentStream(c.rewrite);
    auto resumed = [&] {
      for (const RenderedFrame& r : loop.Rendered())
        if (r.counter >= jumpAt) return true;
      return false;
    };
    const int64_t jumpUs = SteadyMicros();
    while (!resumed() && SteadyMicros() - jumpUs < 10'000'000) {
      loop.PushFrame(counter++);
      std::this_thread::sleep_for(milliseconds(33));
    }
    int64_t firstUs = -1;
    uint32_t firstCounter = 0;
    for (const RenderedFrame& r : loop.Rendered())
      if (r.counter >= jumpAt && (firstUs < 0 || r.renderedUs < firstUs)) {
        firstUs = r.renderedUs;
        firstCounter = r.counter;
      }
    if (firstUs < 0) {
      ADD_FAILURE() << "no picture after the jump";
      continue;
    }
    EXPECT_LT(firstCounter, kEncoderKeyInterval)
        << "pictures resumed only with the encoder's own key frame: jump at frame " << jumpAt;
    resumeUs.push_back(firstUs - loop.PushedUs(jumpAt));
  }
  ASSERT_EQ(resumeUs.size(), std::size(cases));
  std::vector<int64_t> sorted = resumeUs;
  std::sort(sorted.begin(), sorted.end());
  EXPECT_LE(sorted[sorted.size() / 2], 1'000'000)
      << "pictures resumed too late (microseconds per case): " << ::testing::PrintToString(resumeUs);
}

// An H.264 clip packetized by ffmpeg's own RTP muxer decodes in our engine.
TEST(VideoLoopbackTest, IndependentPacketizerStreamDecodes) {
  if (std::system("command -v ffmpeg >/dev/null 2>&1") != 0) GTEST_SKIP() << "ffmpeg not found";
  const std::string dir = ::testing::TempDir();
  const std::string clip = dir + "/loopback_clip.h264";
  const std::string make = "ffmpeg -loglevel error -y -f lavfi -i testsrc=size=320x240:rate=25 -t 2 "
                           "-c:v libx264 -preset ultrafast -g 25 -pix_fmt yuv420p -f h264 '" +
                           clip + "'";
  ASSERT_EQ(std::system(make.c_str()), 0);

  VideoEngine* engine = VideoEngine::Create();
  ViEBase* base = ViEBase::GetInterface(engine);
  ViENetwork* net = ViENetwork::GetInterface(engine);
  ViERender* render = ViERender::GetInterface(engine);
  ViEExternalCodec* ext = ViEExternalCodec::GetInterface(engine);
  ASSERT_EQ(base->Init(), 0);
  int channel = -1;
  ASSERT_EQ(base->CreateChannel(channel), 0);
  H264Decoder decoder;
  ASSERT_EQ(ext->RegisterExternalReceiveCodec(channel, 96, &decoder, false, 0), 0);
  struct Counter : VideoRenderSink {
    void RenderFrame(int, const VideoRenderImage& image) override {
      if (image.width == 320 && image.height == 240) ++frames;
    }
    std::atomic<int> frames{0};
  } sink;
  ASSERT_EQ(render->AddRenderer(channel, &sink, 0, 0, 0, 1, 1), 0);
  ASSERT_EQ(render->StartRender(channel), 0);
  ASSERT_EQ(base->StartReceive(channel), 0);
  {
    UdpEndpoint endpoint([&](const uint8_t* data, size_t len) {
      if (IsRtcpPacket(data, len)) {
        net->ReceivedRTCPPacket(channel, data, len);
      } else {
        net->ReceivedRTPPacket(channel, data, len);
      }
    });
    const std::string send = "ffmpeg -loglevel error -re -i '" + clip +
                             "' -c copy -f rtp 'rtp://127.0.0.1:" + std::to_string(endpoint.port()) +
                             "?pkt_size=1200' >/dev/null";
    ASSERT_EQ(std::system(send.c_str()), 0);
    // The last pictures may still be on their way on a busy machine.
    WaitFor([&] { return sink.frames.load() >= 48; }, 10000);
  }
  EXPECT_GE(sink.frames.load(), 45) << "of 50 frames";
  base->DeleteChannel(channel);
  render->RemoveRenderer(channel);
  for (int r : {base->Release(), net->Release(), render->Release(), ext->Release()}) (void)r;
  EXPECT_TRUE(VideoEngine::Delete(engine));
}

}  // namespace
}  // namespace tavrin::webrtc::testing
