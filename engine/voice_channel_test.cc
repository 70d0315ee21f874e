// What a voice channel puts on the wire, checked packet by packet, and its
// G.729 payloads checked against an independent decoder (ffmpeg's).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "engine/audio_g711.h"
#include "engine/audio_test_signal.h"
#include "engine/audio_wav_file.h"
#include "engine/rtp_packet.h"
#include "engine/voice_test_harness.h"

namespace tavrin::webrtc {
namespace {

namespace fs = std::filesystem;

// Keeps every RTP packet a channel sends.
class RecordingTransport : public Transport {
 public:
  // Stores a copy of each packet's bytes; returning len reports the whole packet as sent.
  int SendPacket(int, const void* data, int len) override {
    const auto* p = static_cast<const uint8_t*>(data);
    packets.emplace_back(p, p + len);
    return len;
  }
  // RTCP is counted as sent but not kept, so `packets` holds RTP alone and its count is exact.
  int SendRTCPPacket(int, const void*, int len) override { return len; }
  std::vector<std::vector<uint8_t>> packets;
};

class VoiceChannelWireTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and test name keep concurrent runs and tests from sharing files; TearDown
    // removes the directory.
    dir_ = fs::temp_directory_path() / ("voice_wire_" + std::to_string(getpid()) + "_" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(dir_);
    input_ = (dir_ / "in.wav").string();
    // The input tone whose 1000-Hz frequency and 8000 peak the G.729 test measures after decoding.
    ASSERT_TRUE(WriteWavFile(input_, testing::MakeTone(1000, 8000, 1.0)));
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Each Tick advances the device by 10 ms, so 1000 ms is 100 ticks; the channel gets the tone
  // file as input.
  std::vector<std::vector<uint8_t>> Send(const CodecInst& codec, int ms) {
    testing::VoiceEndpoint e(input_, "");
    EXPECT_TRUE(e.ok());
    RecordingTransport transport;
    EXPECT_TRUE(e.Start(codec, &transport));
    for (int t = 0; t < ms; t += 10) e.device().Tick();
    return transport.packets;
  }

  fs::path dir_;
  std::string input_;
};

TEST_F(VoiceChannelWireTest, PacketsCarryTheCodecsSizesAndRunningNumbers) {
  const struct {
    CodecInst codec;
    size_t payloadBytes;  // 0: variable
  } cases[] = {{testing::PcmuCodec(), 160}, {testing::G729Codec(), 20}, {testing::OpusCodec(), 0}};
  for (const auto& c : cases) {
    const auto packets = Send(c.codec, 1000);
    // 1000 ms at 20 ms per packet is 50 packets.
    ASSERT_EQ(packets.size(), 50u) << c.codec.plname;
    RtpPacketView first, view;
    ASSERT_EQ(ParseRtpPacket(packets[0].data(), packets[0].size(), &first), RtpParseResult::kOk);
    // Only the first packet of the stream carries the marker bit.
    EXPECT_TRUE(first.header.marker);
    for (size_t i = 1; i < packets.size(); ++i) {
      ASSERT_EQ(ParseRtpPacket(packets[i].data(), packets[i].size(), &view), RtpParseResult::kOk);
      EXPECT_FALSE(view.header.marker);
      EXPECT_EQ(view.header.payloadType, c.codec.pltype);
      EXPECT_EQ(view.header.ssrc, first.header.ssrc);
      // The 16-bit cast keeps the difference right when the sequence wraps from a random start.
      EXPECT_EQ(uint16_t(view.header.sequenceNumber - first.header.sequenceNumber), i);
      // 20 ms at 8 kHz is 160 samples per packet; unsigned subtraction also survives a timestamp
      // wrap.
      EXPECT_EQ(view.header.timestamp - first.header.timestamp, 160u * i);
      if (c.payloadBytes != 0) {
        EXPECT_EQ(view.payloadLength, c.payloadBytes);
      }
    }
  }
}

// ffmpeg's G.729 decoder is an implementation of its own: our packets, as a
// raw stream of 10-byte frames, must decode there to the same tone.
TEST_F(VoiceChannelWireTest, G729PacketsDecodeWithAnIndependentDecoder) {
  // The grep matches ffmpeg's decoder list; without a G.729 decoder the test is skipped, not
  // failed.
  if (std::system("ffmpeg -hide_banner -decoders 2>/dev/null | grep -q ' g729 '") != 0)
    GTEST_SKIP() << "ffmpeg with a G.729 decoder is not installed";
  const auto packets = Send(testing::G729Codec(), 1000);
  const std::string bitstream = (dir_ / "tone.g729").string();
  const std::string decoded = (dir_ / "decoded.wav").string();
  {
    std::ofstream out(bitstream, std::ios::binary);
    for (const auto& p : packets) {
      RtpPacketView view;
      ASSERT_EQ(ParseRtpPacket(p.data(), p.size(), &view), RtpParseResult::kOk);
      // Payloads are concatenated with RTP headers stripped, giving the raw frame stream ffmpeg's
      // g729 input reads.
      out.write(reinterpret_cast<const char*>(view.payload), std::streamsize(view.payloadLength));
    }
  }
  const std::string command = "ffmpeg -hide_banner -loglevel error -y -f g729 -i '" + bitstream +
                              "' -ar 8000 -ac 1 -c:a pcm_s16le '" + decoded + "'";
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
  std::vector<int16_t> samples;
  std::string error;
  ASSERT_TRUE(ReadWavFile(decoded, &samples, &error)) << error;
  // At least 7000 of the 8000 samples of one second must come back.
  ASSERT_GE(samples.size(), 7000u);
  // Measuring from sample 800 skips the first 100 ms, while the decoder is still settling.
  EXPECT_NEAR(testing::MeasureFrequency(samples, 800, samples.size()), 1000.0, 10.0);
  // A sine of peak 8000 has RMS 8000/sqrt(2) = 5657, and 20*log10(5657/32768) is about -15.3 dBFS.
  const double inputDb = 20 * std::log10(8000 / std::sqrt(2.0) / 32768);
  EXPECT_NEAR(testing::RmsDbfs(samples, 800, samples.size()), inputDb, 3.0);
}

// Every µ-law and A-law code decodes in ffmpeg to the value our tables give.
TEST_F(VoiceChannelWireTest, G711TablesAgreeWithAnIndependentDecoder) {
  if (std::system("ffmpeg -hide_banner -decoders 2>/dev/null | grep -q pcm_mulaw") != 0)
    GTEST_SKIP() << "ffmpeg is not installed";
  const struct {
    const char* format;
    int16_t (*decode)(uint8_t);
  } laws[] = {{"mulaw", UlawToLinear}, {"alaw", AlawToLinear}};
  for (const auto& law : laws) {
    const std::string codes = (dir_ / "codes.raw").string(), pcm = (dir_ / "pcm.raw").string();
    {
      std::ofstream out(codes, std::ios::binary);
      // Writes all 256 codes, one byte each, as the raw input stream.
      for (int c = 0; c < 256; ++c) out.put(static_cast<char>(c));
    }
    const std::string command = std::string("ffmpeg -hide_banner -loglevel error -y -f ") + law.format +
                                " -ar 8000 -ac 1 -i '" + codes + "' -f s16le '" + pcm + "'";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    std::ifstream in(pcm, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // 256 codes decoded to 16-bit samples give 512 bytes.
    ASSERT_EQ(bytes.size(), 512u) << law.format;
    for (int c = 0; c < 256; ++c) {
      // Rebuilds each little-endian s16le sample from its low and high bytes.
      const auto value = static_cast<int16_t>(uint8_t(bytes[2 * c]) | (uint8_t(bytes[2 * c + 1]) << 8));
      EXPECT_EQ(law.decode(uint8_t(c)), value) << law.format << " code " << c;
    }
  }
}

}  // namespace
}  // namespace tavrin::webrtc
