#include "engine/audio_processing.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "engine/audio_device.h"
#include "engine/audio_test_signal.h"

namespace tavrin::webrtc {
namespace {

using testing::MakeTone;
using testing::RmsDbfs;

// The far end plays a tone; the microphone hears it back 40 ms later at half
// its level plus a little room noise. After the canceller has converged the
// echo must come out at least 10 dB weaker than it went in.
TEST(AudioProcessingTest, EchoCancellationAttenuatesAnEchoedFarEndTone) {
  auto apm = CaptureProcessing::Create();
  ASSERT_NE(apm, nullptr);
  ASSERT_EQ(apm->SetEchoCancellation(true), 0);
  const auto far = MakeTone(1000, 8000, 6.0);
  std::mt19937 random(3);
  std::normal_distribution<double> noise(0, 30);
  constexpr size_t kDelay = 40 * 8;
  std::vector<int16_t> micIn, micOut;
  for (size_t pos = 0; pos + 80 <= far.size(); pos += 80) {
    apm->ProcessRender(far.data() + pos);
    int16_t block[80];
    for (size_t i = 0; i < 80; ++i) {
      const size_t k = pos + i;
      const double echo = k >= kDelay ? far[k - kDelay] * 0.5 : 0;
      block[i] = static_cast<int16_t>(echo + noise(random));
    }
    micIn.insert(micIn.end(), block, block + 80);
    apm->ProcessCapture(block, 40);
    micOut.insert(micOut.end(), block, block + 80);
  }
  const size_t from = 3 * 8000;  // after three seconds to converge
  const double in = RmsDbfs(micIn, from, micIn.size());
  const double out = RmsDbfs(micOut, from, micOut.size());
  EXPECT_LE(out, in - 10.0) << "echo in " << in << " dBFS, out " << out << " dBFS";
}

TEST(AudioProcessingTest, VeryHighNoiseSuppressionLowersSteadyNoise) {
  auto apm = CaptureProcessing::Create();
  ASSERT_EQ(apm->SetNoiseSuppression(true, NsLevel::kVeryHigh), 0);
  EXPECT_TRUE(apm->AnyEnabled());
  EXPECT_FALSE(apm->EchoCancellationEnabled());
  std::mt19937 random(5);
  std::normal_distribution<double> noise(0, 600);
  std::vector<int16_t> in, out;
  for (int b = 0; b < 300; ++b) {
    int16_t block[80];
    for (auto& s : block) s = static_cast<int16_t>(noise(random));
    in.insert(in.end(), block, block + 80);
    apm->ProcessCapture(block, 0);
    out.insert(out.end(), block, block + 80);
  }
  EXPECT_LE(RmsDbfs(out, 8000, out.size()), RmsDbfs(in, 8000, in.size()) - 6.0);
}

// The receive-side gain control lifts a quiet far end (speech-like bursts of
// a tone at about -35 dBFS), the 8 dBOv target more than the 15 dBOv one.
TEST(AudioProcessingTest, ReceiveGainControlLiftsAQuietChannel) {
  auto quiet = MakeTone(440, 1000, 8.0);
  for (size_t i = 0; i < quiet.size(); ++i)
    if ((i / 800) % 3 == 2) quiet[i] = 0;  // 200 ms on, 100 ms off
  double levels[2];
  const int targets[2] = {8, 15};
  for (int t = 0; t < 2; ++t) {
    auto agc = ReceiveGainControl::Create();
    ASSERT_NE(agc, nullptr);
    ASSERT_EQ(agc->SetStatus(true, AgcMode::kAdaptiveDigital), 0);
    ASSERT_EQ(agc->SetConfig({targets[t], 9, true}), 0);
    EXPECT_TRUE(agc->Enabled());
    std::vector<int16_t> out;
    for (size_t pos = 0; pos + 80 <= quiet.size(); pos += 80) {
      int16_t block[80];
      std::copy(quiet.begin() + long(pos), quiet.begin() + long(pos) + 80, block);
      agc->Process(block);
      out.insert(out.end(), block, block + 80);
    }
    levels[t] = RmsDbfs(out, 4 * 8000, out.size());
  }
  const double input = RmsDbfs(quiet, 4 * 8000, quiet.size());
  EXPECT_GT(levels[0], input + 6.0);
  EXPECT_GT(levels[1], input + 6.0);
  EXPECT_GT(levels[0], levels[1] + 0.5) << "target 8 dBOv is louder than target 15 dBOv";
}

}  // namespace
}  // namespace tavrin::webrtc
