#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "engine/audio_decoder_g729.h"
#include "engine/audio_encoder_g729.h"
#include "engine/audio_decoder_opus.h"
#include "engine/audio_encoder_opus.h"
#include "engine/audio_decoder_pcm.h"
#include "engine/audio_encoder_pcm.h"
#include "engine/audio_codec_table.h"
#include "engine/audio_g711.h"
#include "engine/audio_test_signal.h"

namespace tavrin::webrtc {
namespace {

using testing::MakeTone;
using testing::MeasureFrequency;
using testing::RmsDbfs;

TEST(G711Test, CompandingKeepsSignAndBoundedError) {
  EXPECT_EQ(LinearToUlaw(0), 0xFF);
  EXPECT_EQ(UlawToLinear(0xFF), 0);
  EXPECT_EQ(LinearToAlaw(0), 0xD5);
  EXPECT_EQ(AlawToLinear(0xD5), 8);
  EXPECT_EQ(UlawToLinear(0x00), -32124);
  EXPECT_EQ(UlawToLinear(0x80), 32124);
  EXPECT_EQ(AlawToLinear(0xAA), 32256);
  EXPECT_EQ(AlawToLinear(0x2A), -32256);
  for (int x = -32768; x <= 32767; x += 7) {
    const auto s = static_cast<int16_t>(x);
    // Quantisation error stays within half a step of the segment (≤ 1/16 of
    // the magnitude plus the smallest step).
    const int tolerance = std::abs(x) / 16 + 16;
    ASSERT_NEAR(UlawToLinear(LinearToUlaw(s)), std::clamp(x, -32124, 32124), tolerance) << x;
    ASSERT_NEAR(AlawToLinear(LinearToAlaw(s)), std::clamp(x, -32256, 32256), tolerance) << x;
  }
  // Every code decodes to the value it encodes back to.
  for (int c = 0; c < 256; ++c) {
    EXPECT_EQ(LinearToAlaw(AlawToLinear(uint8_t(c))), c);
    if (c != 0x7F) {  // 0x7F and 0xFF both decode to 0
      EXPECT_EQ(LinearToUlaw(UlawToLinear(uint8_t(c))), c) << c;
    }
  }
}

TEST(G729Test, EncoderPacksTwoBlocksStampedWithTheFirst) {
  AudioEncoderG729 enc(AudioEncoderG729::Config{});
  const auto tone = MakeTone(1000, 8000, 0.02);
  uint8_t out[160];
  auto first = enc.Encode(1000, tone.data(), sizeof out, out);
  EXPECT_EQ(first.encodedBytes, 0u);
  auto second = enc.Encode(1080, tone.data() + 80, sizeof out, out);
  EXPECT_EQ(second.encodedBytes, 20u);
  EXPECT_EQ(second.encodedTimestamp, 1000u);
  EXPECT_EQ(second.payloadType, 18);
  EXPECT_EQ(enc.MaxEncodedBytes(), 160u);
}

TEST(G729Test, DecoderTakesWholeFramesAndIgnoresTheRest) {
  AudioDecoderG729 dec;
  std::vector<uint8_t> payload(30, 0x55);
  std::vector<int16_t> out(480);
  AudioDecoder::SpeechType type;
  EXPECT_EQ(dec.Decode(payload.data(), 30, out.data(), out.size(), &type), 240);
  EXPECT_EQ(type, AudioDecoder::kSpeech);
  EXPECT_EQ(dec.Decode(payload.data(), 25, out.data(), out.size(), &type), 160);
  EXPECT_EQ(dec.Decode(payload.data(), 0, out.data(), out.size(), &type), 0);
  EXPECT_EQ(dec.PacketDuration(payload.data(), 10), 80);
  // Output space smaller than the packet's duration.
  EXPECT_EQ(dec.Decode(payload.data(), 30, out.data(), 200, &type), -1);
}

TEST(OpusTest, TwentyMsPacketReports160SamplesAndStaysNarrowBand) {
  AudioEncoderOpus enc(AudioEncoderOpus::Config{});
  const auto tone = MakeTone(1000, 8000, 0.02);
  uint8_t out[1500];
  EXPECT_EQ(enc.Encode(0, tone.data(), sizeof out, out).encodedBytes, 0u);
  const auto info = enc.Encode(80, tone.data() + 80, sizeof out, out);
  ASSERT_GT(info.encodedBytes, 0u);
  AudioDecoderOpus dec;
  EXPECT_EQ(dec.PacketDuration(out, info.encodedBytes), 160);
  EXPECT_EQ(AudioEncoderOpus::BandwidthForPlaybackRate(8000), 1101);  // narrow band
  EXPECT_EQ(AudioEncoderOpus::BandwidthForPlaybackRate(12000), 1102);
  EXPECT_EQ(AudioEncoderOpus::BandwidthForPlaybackRate(48000), 1105);
  enc.SetTargetBitrate(100);
  EXPECT_EQ(enc.BitrateBps(), 500);
  AudioEncoderOpus::Config dtxAudio;
  dtxAudio.dtxEnabled = true;
  dtxAudio.application = AudioEncoderOpus::kAudio;
  EXPECT_FALSE(dtxAudio.IsOk());
}

// A 1 kHz tone through each send codec of the table comes out at 1 kHz and
// within a few dB of its level.
TEST(AudioCodecTableTest, ToneSurvivesEverySendCodec) {
  const CodecInst codecs[] = {MakeCodecInst(120, "opus", 8000, 160, 1, 16000),
                              MakeCodecInst(0, "PCMU", 8000, 160, 1, 64000),
                              MakeCodecInst(8, "PCMA", 8000, 160, 1, 64000),
                              MakeCodecInst(18, "G729", 8000, 160, 1, 8000)};
  const auto tone = MakeTone(1000, 10000, 1.0);
  for (const auto& codec : codecs) {
    auto enc = CreateAudioEncoder(codec);
    ASSERT_NE(enc, nullptr) << codec.plname;
    const AcmCodecRow* row = FindRowByPayloadType(codec.pltype);
    auto dec = CreateAudioDecoder(row->decoderType);
    ASSERT_NE(dec, nullptr);
    std::vector<int16_t> decoded;
    std::vector<uint8_t> packet(enc->MaxEncodedBytes());
    for (size_t pos = 0; pos + 80 <= tone.size(); pos += 80) {
      const auto info = enc->Encode(uint32_t(pos), tone.data() + pos, packet.size(), packet.data());
      if (info.encodedBytes == 0) continue;
      std::vector<int16_t> pcm(960);
      AudioDecoder::SpeechType type;
      const int n = dec->Decode(packet.data(), info.encodedBytes, pcm.data(), pcm.size(), &type);
      ASSERT_EQ(n, 160) << codec.plname;
      decoded.insert(decoded.end(), pcm.begin(), pcm.begin() + n);
    }
    ASSERT_EQ(decoded.size(), tone.size());
    EXPECT_NEAR(MeasureFrequency(decoded, 1600, decoded.size()), 1000.0, 10.0) << codec.plname;
    EXPECT_NEAR(RmsDbfs(decoded, 1600, decoded.size()), RmsDbfs(tone, 0, tone.size()), 3.0) << codec.plname;
  }
}

TEST(AudioCodecTableTest, SendCodecMustMatchARowAndItsSizes) {
  const struct {
    CodecInst codec;
    bool accepted;
  } cases[] = {
      {MakeCodecInst(18, "G729", 8000, 160, 1, 8000), true},
      {MakeCodecInst(18, "G729", 8000, 240, 1, 8000), false},  // only 160 allowed
      {MakeCodecInst(0, "pcmu", 8000, 480, 1, 64000), true},   // names compare without case
      {MakeCodecInst(0, "PCMU", 8000, 200, 1, 64000), false},
      {MakeCodecInst(0, "PCMU", 8000, 160, 2, 64000), true},   // stereo allowed
      {MakeCodecInst(18, "G729", 8000, 160, 2, 8000), false},
      {MakeCodecInst(120, "opus", 8000, 320, 1, 16000), true},
      {MakeCodecInst(120, "opus", 16000, 160, 1, 16000), false},
      {MakeCodecInst(102, "ILBC", 8000, 240, 1, 13300), false},  // known, but no library
      {MakeCodecInst(13, "CN", 8000, 240, 1, 0), false},          // never sent
      {MakeCodecInst(127, "red", 8000, 0, 1, 0), false},
      {MakeCodecInst(9, "G722", 16000, 320, 1, 64000), false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(CreateAudioEncoder(c.codec) != nullptr, c.accepted) << c.codec.plname << " " << c.codec.pacsize;
}

TEST(AudioCodecTableTest, DecoderTypesRatesAndObjects) {
  EXPECT_TRUE(NetEqDecoderSupported(kDecoderArbitrary));
  EXPECT_EQ(CreateAudioDecoder(kDecoderArbitrary), nullptr);
  EXPECT_FALSE(NetEqDecoderSupported(5));
  EXPECT_EQ(NetEqDecoderSampleRate(5), -1);
  EXPECT_EQ(NetEqDecoderSampleRate(kDecoderG729), 8000);
  EXPECT_EQ(NetEqDecoderSampleRate(kDecoderCNGwb), 16000);
  EXPECT_EQ(NetEqDecoderSampleRate(kDecoderCNGswb48kHz), 32000);
  EXPECT_NE(CreateAudioDecoder(kDecoderOpus_2ch), nullptr);
  EXPECT_EQ(CreateAudioDecoder(kDecoderILBC), nullptr);
  EXPECT_STREQ(AcmCodecTable()[kAcmCodecCount].name, "Null");
  EXPECT_TRUE(CodecNameHasObject("ILBC"));
  EXPECT_FALSE(CodecNameHasObject("ISAC"));
  EXPECT_FALSE(CodecNameHasObject("L16"));
}

}  // namespace
}  // namespace tavrin::webrtc
