/*
 * Tests WAV reading and writing, and the file, null and PulseAudio devices. Each test gets its own
 * temporary directory. The paced devices are driven either by manual ticks or by a free-running
 * thread, and a CountingTransport records what each device asks for and delivers. The PulseAudio
 * test skips itself when no server answers.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "engine/audio_device_file.h"
#include "engine/audio_device_null.h"
#include "engine/audio_device_pulse.h"
#include "engine/audio_wav_file.h"

namespace tavrin::webrtc {
namespace {

namespace fs = std::filesystem;

class AudioDeviceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and test name keep directories of parallel runs and different tests apart.
    dir_ = fs::temp_directory_path() / ("audio_device_" + std::to_string(getpid()) + "_" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  std::string Path(const char* name) { return (dir_ / name).string(); }
  void WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), long(bytes.size()));
  }
  fs::path dir_;
};

// A RIFF header, a format chunk (PCM, `channels`, `rate`, 16 bits) and a
// data chunk that claims `dataLength` bytes and holds `samples`.
std::vector<uint8_t> Wav(int channels, uint32_t rate, uint32_t dataLength, const std::vector<int16_t>& samples,
                         bool extraChunk = false) {
  std::vector<uint8_t> b;
  // The helpers append little-endian fields, as WAV requires.
  auto u32 = [&](uint32_t v) { for (int i = 0; i < 4; ++i) b.push_back(uint8_t(v >> (8 * i))); };
  auto u16 = [&](uint16_t v) { b.push_back(uint8_t(v)); b.push_back(uint8_t(v >> 8)); };
  auto tag = [&](const char* t) { for (int i = 0; i < 4; ++i) b.push_back(uint8_t(t[i])); };
  // The RIFF size is left 0, and the cases still expect a successful read.
  tag("RIFF"); u32(0); tag("WAVE");
  if (extraChunk) { tag("LIST"); u32(3); b.insert(b.end(), {1, 2, 3, 0}); }  // odd length, padded
  // The byte rate is rate × 2 × channels and the block alignment is 2 × channels, for 16-bit PCM.
  tag("fmt "); u32(16); u16(1); u16(uint16_t(channels)); u32(rate); u32(rate * 2 * channels);
  u16(uint16_t(2 * channels)); u16(16);
  tag("data"); u32(dataLength);
  for (int16_t s : samples) u16(uint16_t(s));
  return b;
}

TEST_F(AudioDeviceTest, WavReaderChecksItsChunks) {
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    bool ok;
    std::vector<int16_t> expected;
  };
  // Stereo is expected to be averaged per pair: (100 + 300) / 2 = 200 and (−4 − 8) / 2 = −6.
  const Case cases[] = {
      {"mono", Wav(1, 8000, 6, {1, -2, 3}), true, {1, -2, 3}},
      {"stereo mixed down", Wav(2, 8000, 8, {100, 300, -4, -8}), true, {200, -6}},
      {"odd chunk before fmt", Wav(1, 8000, 4, {5, 6}, true), true, {5, 6}},
      {"data length past the end is cut", Wav(1, 8000, 0xFFFFFFF0u, {7, 8}), true, {7, 8}},
      {"16 kHz refused", Wav(1, 16000, 2, {1}), false, {}},
      {"three channels refused", Wav(3, 8000, 6, {1, 2, 3}), false, {}},
      {"not RIFF", {'R', 'I', 'F', 'X', 0, 0, 0, 0, 'W', 'A', 'V', 'E'}, false, {}},
      {"truncated header", {'R', 'I', 'F', 'F'}, false, {}},
  };
  // Every case reuses the same file, overwriting the previous bytes. Samples are checked only
  // where the read is expected to succeed.
  for (const auto& c : cases) {
    const std::string path = Path("case.wav");
    WriteBytes(path, c.bytes);
    std::vector<int16_t> samples;
    std::string error;
    EXPECT_EQ(ReadWavFile(path, &samples, &error), c.ok) << c.name << ": " << error;
    if (c.ok) {
      EXPECT_EQ(samples, c.expected) << c.name;
    }
  }
}

TEST_F(AudioDeviceTest, WriterAndReaderRoundTrip) {
  std::vector<int16_t> samples(1000);
  // The samples run from −16000 in steps of 37, so the writer must keep negative values and order
  // intact.
  for (size_t i = 0; i < samples.size(); ++i) samples[i] = int16_t(i * 37 - 16000);
  ASSERT_TRUE(WriteWavFile(Path("a.wav"), samples));
  std::vector<int16_t> back;
  std::string error;
  ASSERT_TRUE(ReadWavFile(Path("a.wav"), &back, &error)) << error;
  EXPECT_EQ(back, samples);
}

class CountingTransport : public AudioTransport {
 public:
  void RecordedDataIsAvailable(const int16_t* samples, size_t count) override {
    recorded.insert(recorded.end(), samples, samples + count);
  }
  void NeedMorePlayData(size_t count, int16_t* out) override {
    // Each played sample is its running index, so the output file reveals any lost or reordered
    // block.
    for (size_t i = 0; i < count; ++i) out[i] = int16_t(played++);
  }
  std::vector<int16_t> recorded;
  // The counter is atomic because the free-running test reads it while the device thread writes
  // it.
  std::atomic<int> played{0};
};

TEST_F(AudioDeviceTest, FileDeviceReadsInputThenSilenceAndWritesWhatItPlays) {
  ASSERT_TRUE(WriteWavFile(Path("in.wav"), std::vector<int16_t>(120, 9)));
  AudioDeviceFile device(Path("in.wav"), Path("out.wav"), PacedAudioDevice::Pacing::kManual);
  ASSERT_EQ(device.Init(), 0);
  EXPECT_FALSE(device.BuiltInAECIsAvailable());
  CountingTransport transport;
  device.RegisterAudioCallback(&transport);
  device.StartRecording();
  device.StartPlayout();
  // Under manual pacing no thread exists, so each Tick is one synchronous 10-ms step.
  device.Tick();
  EXPECT_FALSE(device.InputFinished());
  device.Tick();
  device.Tick();
  // 120 input samples: the first tick reads 80, and the second reads 40 and pads, which sets the
  // flag.
  EXPECT_TRUE(device.InputFinished());
  EXPECT_EQ(device.TimeMs(), 30);
  // Three ticks of 80 samples make 240. Index 119 is the last input sample and 120 the first
  // padded zero.
  ASSERT_EQ(transport.recorded.size(), 240u);
  EXPECT_EQ(transport.recorded[119], 9);
  EXPECT_EQ(transport.recorded[120], 0);
  device.Finish();
  std::vector<int16_t> out;
  std::string error;
  ASSERT_TRUE(ReadWavFile(Path("out.wav"), &out, &error));
  ASSERT_EQ(out.size(), 240u);
  // Playout wrote 0 to 239 across the three ticks, so the last sample is 239.
  EXPECT_EQ(out[239], 239);
}

TEST_F(AudioDeviceTest, MissingInputFailsInit) {
  AudioDeviceFile device(Path("none.wav"), "", PacedAudioDevice::Pacing::kManual);
  EXPECT_EQ(device.Init(), -1);
  // The test expects the reader's message to carry "cannot open" through LastError.
  EXPECT_NE(device.LastError().find("cannot open"), std::string::npos);
}

// A free-running device ticks on its own thread; stopping returns only once
// no tick uses the transport any more.
TEST_F(AudioDeviceTest, StopWaitsForTheRunningTick) {
  AudioDeviceNull device(PacedAudioDevice::Pacing::kFreeRun);
  CountingTransport transport;
  device.RegisterAudioCallback(&transport);
  device.StartPlayout();
  while (device.TimeMs() < 200) std::this_thread::yield();
  device.StopPlayout();
  const int played = transport.played.load();
  EXPECT_GE(played, 20 * 80);
  EXPECT_FALSE(device.Playing());
  // An unchanged count after StopPlayout shows no tick touched the transport after the stop
  // returned.
  EXPECT_EQ(transport.played, played);
}

TEST_F(AudioDeviceTest, DefaultDeviceCanBeForcedToNull) {
  setenv("TAVRIN_AUDIO_DEVICE", "null", 1);
  auto device = CreateDefaultAudioDevice();
  // The variable is cleared at once so later tests see the default choice.
  unsetenv("TAVRIN_AUDIO_DEVICE");
  ASSERT_NE(device, nullptr);
  EXPECT_NE(dynamic_cast<AudioDeviceNull*>(device.get()), nullptr);
  EXPECT_FALSE(device->BuiltInAECIsAvailable());
}

// Needs a PulseAudio server: skipped where none answers (CI, servers).
TEST_F(AudioDeviceTest, PulseStreamsCallBackWhenAServerAnswers) {
  AudioDevicePulse device;
  if (device.Init() != 0) GTEST_SKIP() << "no PulseAudio server";
  EXPECT_FALSE(device.BuiltInAECIsAvailable());
  CountingTransport transport;
  device.RegisterAudioCallback(&transport);
  ASSERT_EQ(device.StartPlayout(), 0);
  // Blocking writes pace the playout thread: wait (bounded) for a few blocks.
  const int64_t deadline = device.TimeMs() + 2000;
  // 10 × 80 is ten blocks; the loop also ends after two seconds, so a stalled server cannot hang
  // the test.
  while (device.TimeMs() < deadline && transport.played < 10 * 80)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  device.StopPlayout();
  EXPECT_GT(transport.played, 0);
}

}  // namespace
}  // namespace tavrin::webrtc
