/*
 * Tests the codecs and the codec table with gtest. It covers G.711 round trips, the G.729, iLBC,
 * Opus and comfort-noise coders on generated signals, and the table's rules for send codecs and
 * decoder types. Encoders are fed 80-sample (10 ms) blocks, so a 20-ms packet appears on every
 * second Encode call and the first returns 0 bytes. The Opus loss tests feed several decoders the
 * same packets in the same order, since an Opus decoder's output depends on the packets it has
 * already decoded.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include <opus.h>

#include "engine/audio_decoder_cng.h"
#include "engine/audio_decoder_g729.h"
#include "engine/audio_decoder_ilbc.h"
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
  // Zero encodes to 0xFF in µ-law and 0xD5 in A-law. The A-law code decodes to 8, half its
  // smallest step, not 0.
  EXPECT_EQ(LinearToUlaw(0), 0xFF);
  EXPECT_EQ(UlawToLinear(0xFF), 0);
  EXPECT_EQ(LinearToAlaw(0), 0xD5);
  EXPECT_EQ(AlawToLinear(0xD5), 8);
  // ±32124 (µ-law) and ±32256 (A-law) are the largest magnitudes each law gives, hence the clamps
  // below.
  EXPECT_EQ(UlawToLinear(0x00), -32124);
  EXPECT_EQ(UlawToLinear(0x80), 32124);
  EXPECT_EQ(AlawToLinear(0xAA), 32256);
  EXPECT_EQ(AlawToLinear(0x2A), -32256);
  // Walks the whole 16-bit range in steps of 7 to keep the loop short while covering every
  // segment.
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
    // A-law has no duplicate codes, so every one of the 256 codes returns to itself.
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
  // The first 10-ms block only fills half the 20-ms packet, so nothing comes out yet.
  auto first = enc.Encode(1000, tone.data(), sizeof out, out);
  EXPECT_EQ(first.encodedBytes, 0u);
  auto second = enc.Encode(1080, tone.data() + 80, sizeof out, out);
  // Two 10-ms blocks give 20 bytes, with the timestamp of the first block (1000) and the default
  // payload type 18.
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
  // 30 bytes are three whole 10-byte frames of 80 samples each, so 240 samples.
  EXPECT_EQ(dec.Decode(payload.data(), 30, out.data(), out.size(), &type), 240);
  EXPECT_EQ(type, AudioDecoder::kSpeech);
  // 25 bytes hold two whole frames (160 samples); the last 5 bytes are dropped.
  EXPECT_EQ(dec.Decode(payload.data(), 25, out.data(), out.size(), &type), 160);
  EXPECT_EQ(dec.Decode(payload.data(), 0, out.data(), out.size(), &type), 0);
  // One 10-byte frame lasts 80 samples.
  EXPECT_EQ(dec.PacketDuration(payload.data(), 10), 80);
  // Output space smaller than the packet's duration.
  EXPECT_EQ(dec.Decode(payload.data(), 30, out.data(), 200, &type), -1);
}

TEST(OpusTest, TwentyMsPacketReports160SamplesAndStaysNarrowBand) {
  AudioEncoderOpus enc(AudioEncoderOpus::Config{});
  const auto tone = MakeTone(1000, 8000, 0.02);
  uint8_t out[1500];
  // The first 10-ms call only buffers; the second completes the 20-ms packet.
  EXPECT_EQ(enc.Encode(0, tone.data(), sizeof out, out).encodedBytes, 0u);
  const auto info = enc.Encode(80, tone.data() + 80, sizeof out, out);
  ASSERT_GT(info.encodedBytes, 0u);
  AudioDecoderOpus dec;
  // 20 ms at 8 kHz is 160 samples per channel.
  EXPECT_EQ(dec.PacketDuration(out, info.encodedBytes), 160);
  // Playback rates map to Opus bandwidth values, 8 kHz to the narrowest.
  EXPECT_EQ(AudioEncoderOpus::BandwidthForPlaybackRate(8000), 1101);  // narrow band
  EXPECT_EQ(AudioEncoderOpus::BandwidthForPlaybackRate(12000), 1102);
  EXPECT_EQ(AudioEncoderOpus::BandwidthForPlaybackRate(48000), 1105);
  enc.SetTargetBitrate(100);
  // A target of 100 bit/s comes back as 500.
  EXPECT_EQ(enc.BitrateBps(), 500);
  AudioEncoderOpus::Config dtxAudio;
  dtxAudio.dtxEnabled = true;
  dtxAudio.application = AudioEncoderOpus::kAudio;
  // A config asking for DTX together with the general-audio mode is reported as not usable.
  EXPECT_FALSE(dtxAudio.IsOk());
}

// A 1 kHz tone through each send codec of the table comes out at 1 kHz and
// within a few dB of its level.
TEST(AudioCodecTableTest, ToneSurvivesEverySendCodec) {
  // Each codec asks for 160-sample (20 ms) packets, so each packet must decode to exactly 160
  // samples. iLBC is asked for 15200 bit/s.
  const CodecInst codecs[] = {MakeCodecInst(120, "opus", 8000, 160, 1, 16000),
                              MakeCodecInst(0, "PCMU", 8000, 160, 1, 64000),
                              MakeCodecInst(8, "PCMA", 8000, 160, 1, 64000),
                              MakeCodecInst(18, "G729", 8000, 160, 1, 8000),
                              MakeCodecInst(102, "ILBC", 8000, 160, 1, 15200)};
  const auto tone = MakeTone(1000, 10000, 1.0);
  for (const auto& codec : codecs) {
    auto enc = CreateAudioEncoder(codec);
    ASSERT_NE(enc, nullptr) << codec.plname;
    // The decoder is chosen from the payload type's row, as for received audio.
    const AcmCodecRow* row = FindRowByPayloadType(codec.pltype);
    auto dec = CreateAudioDecoder(row->decoderType);
    ASSERT_NE(dec, nullptr);
    std::vector<int16_t> decoded;
    // MaxEncodedBytes sizes the packet so every codec's Encode has room.
    std::vector<uint8_t> packet(enc->MaxEncodedBytes());
    for (size_t pos = 0; pos + 80 <= tone.size(); pos += 80) {
      // The sample position serves as the RTP timestamp, since both run at 8 kHz.
      const auto info = enc->Encode(uint32_t(pos), tone.data() + pos, packet.size(), packet.data());
      // Calls that only buffered a 10-ms block produce no packet to decode.
      if (info.encodedBytes == 0) continue;
      std::vector<int16_t> pcm(960);
      AudioDecoder::SpeechType type;
      const int n = dec->Decode(packet.data(), info.encodedBytes, pcm.data(), pcm.size(), &type);
      ASSERT_EQ(n, 160) << codec.plname;
      decoded.insert(decoded.end(), pcm.begin(), pcm.begin() + n);
    }
    // Holds only when the tone is a whole number of 160-sample packets, so no half-filled packet
    // is left in an encoder.
    ASSERT_EQ(decoded.size(), tone.size());
    // The first 1600 samples (200 ms) are skipped so codec start-up does not sway the measure.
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
      {MakeCodecInst(102, "ILBC", 8000, 240, 1, 13300), true},   // our own encoder
      {MakeCodecInst(102, "ilbc", 8000, 160, 1, 15200), true},
      {MakeCodecInst(102, "ILBC", 8000, 480, 1, 13300), true},
      {MakeCodecInst(102, "ILBC", 8000, 400, 1, 13300), false},  // 50 ms: no whole frames
      {MakeCodecInst(102, "ILBC", 8000, 240, 2, 13300), false},  // mono only
      {MakeCodecInst(13, "CN", 8000, 240, 1, 0), false},          // never sent
      {MakeCodecInst(127, "red", 8000, 0, 1, 0), false},
      {MakeCodecInst(9, "G722", 16000, 320, 1, 64000), false},
  };
  // Acceptance is judged by whether an encoder object comes back, so the table check and the
  // factory's per-codec branches are tested together.
  for (const auto& c : cases)
    EXPECT_EQ(CreateAudioEncoder(c.codec) != nullptr, c.accepted) << c.codec.plname << " " << c.codec.pacsize;
}

TEST(AudioCodecTableTest, DecoderTypesRatesAndObjects) {
  // Arbitrary decoding is supported as a type yet has no decoder object.
  EXPECT_TRUE(NetEqDecoderSupported(kDecoderArbitrary));
  EXPECT_EQ(CreateAudioDecoder(kDecoderArbitrary), nullptr);
  EXPECT_FALSE(NetEqDecoderSupported(5));
  EXPECT_EQ(NetEqDecoderSampleRate(5), -1);
  EXPECT_EQ(NetEqDecoderSampleRate(kDecoderG729), 8000);
  EXPECT_EQ(NetEqDecoderSampleRate(kDecoderCNGwb), 16000);
  // The 48 kHz comfort noise type reports 32000.
  EXPECT_EQ(NetEqDecoderSampleRate(kDecoderCNGswb48kHz), 32000);
  EXPECT_NE(CreateAudioDecoder(kDecoderOpus_2ch), nullptr);
  EXPECT_NE(CreateAudioDecoder(kDecoderILBC), nullptr);
  EXPECT_NE(CreateAudioDecoder(kDecoderCNGnb), nullptr);
  // The table holds one entry past kAcmCodecCount, the "Null" end marker.
  EXPECT_STREQ(AcmCodecTable()[kAcmCodecCount].name, "Null");
  EXPECT_TRUE(CodecNameHasObject("ILBC"));
  EXPECT_FALSE(CodecNameHasObject("ISAC"));
  EXPECT_FALSE(CodecNameHasObject("L16"));
}

// iLBC packets of one to three 20-ms frames (38 bytes each) or one or two
// 30-ms frames (50 bytes each); the decoder follows the frame size from one
// packet to the next. Other sizes are refused.
TEST(IlbcTest, PacketsOfBothModesDecodeFrameByFrame) {
  // One decoder serves every case in order, so each packet's frame mode must follow from its size
  // alone. Cases 1 and 2 switch from 20 ms to 30 ms, and the sixth switches back.
  AudioDecoderIlbc decoder;
  struct Case {
    size_t bytes;
    int samples;  // -1: refused
  } const cases[] = {{38, 160}, {50, 240}, {76, 320}, {114, 480}, {100, 480}, {38, 160},
                     {37, 0}, {152, 0}, {150, 0}, {0, 0}};
  std::vector<uint8_t> payload(200);
  // A varied, repeatable fill so frames do not decode from constant bytes.
  for (size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<uint8_t>(i * 37 + 11);
  std::vector<int16_t> out(960);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bytes);
    AudioDecoder::SpeechType type;
    EXPECT_EQ(decoder.PacketDuration(payload.data(), c.bytes), c.samples);
    // A refused size gives a duration of 0 but a Decode result of -1.
    EXPECT_EQ(decoder.Decode(payload.data(), c.bytes, out.data(), out.size(), &type), c.samples > 0 ? c.samples : -1);
  }
  AudioDecoder::SpeechType type;
  // Three 20-ms frames need 480 samples; 479 of room refuses the whole packet.
  EXPECT_EQ(decoder.Decode(payload.data(), 114, out.data(), 479, &type), -1) << "no room for 480 samples";
}

// Goertzel power of `hz` in samples [from, to) at 8 kHz.
double TonePower(const std::vector<int16_t>& s, size_t from, size_t to, double hz) {
  // Goertzel angle in radians per sample; 500 Hz at 8 kHz gives π/8.
  const double w = 2 * M_PI * hz / 8000;
  double s1 = 0, s2 = 0;
  for (size_t i = from; i < to; ++i) {
    const double s0 = s[i] + 2 * std::cos(w) * s1 - s2;
    s2 = s1;
    s1 = s0;
  }
  // The squared magnitude at `hz`, divided by the sample count so ranges of different length
  // compare.
  return (s1 * s1 + s2 * s2 - 2 * std::cos(w) * s1 * s2) / double(to - from);
}

// A stereo stream with a different tone in each channel: the mono decoder
// mixes it down, so both tones are heard.
TEST(OpusTest, StereoStreamPlaysBothChannels) {
  int error = 0;
  // Built straight on libopus so the packets really carry two channels, 32 kbit/s for both.
  OpusEncoder* enc = opus_encoder_create(8000, 2, OPUS_APPLICATION_AUDIO, &error);
  ASSERT_EQ(error, OPUS_OK);
  opus_encoder_ctl(enc, OPUS_SET_BITRATE(32000));
  const std::vector<int16_t> left = MakeTone(500, 8000, 1.0), right = MakeTone(1300, 8000, 1.0);
  AudioDecoderOpus dec;
  std::vector<int16_t> out;
  // Each packet is 160 samples per channel (20 ms), interleaved left then right.
  for (size_t at = 0; at + 160 <= left.size(); at += 160) {
    int16_t pcm[320];
    for (int i = 0; i < 160; ++i) {
      pcm[2 * i] = left[at + i];
      pcm[2 * i + 1] = right[at + i];
    }
    uint8_t packet[400];
    const int len = opus_encode(enc, pcm, 160, packet, sizeof packet);
    ASSERT_GT(len, 0);
    // Confirms the packets are stereo before the decoder is judged on them.
    EXPECT_EQ(opus_packet_get_nb_channels(packet), 2);
    int16_t decoded[960];
    AudioDecoder::SpeechType type;
    // The decoder returns 160 samples for a stereo packet, one channel's worth.
    ASSERT_EQ(dec.Decode(packet, size_t(len), decoded, 960, &type), 160);
    out.insert(out.end(), decoded, decoded + 160);
  }
  opus_encoder_destroy(enc);
  // The first 1600 samples (200 ms) are left out as start-up.
  const size_t from = 1600, to = out.size();
  const double low = TonePower(out, from, to, 500), high = TonePower(out, from, to, 1300);
  const double between = TonePower(out, from, to, 900);
  // Each tone must carry at least 100 times (20 dB) the power found midway between them at 900 Hz.
  EXPECT_GT(low, 100 * between);
  EXPECT_GT(high, 100 * between);
  // The two tones' powers must be within 3 dB of each other.
  EXPECT_NEAR(10 * std::log10(low / high), 0.0, 3.0) << "both channels at about the same level";
}

// A 20-ms Opus stream (8 kHz, 32 kbit/s, FEC on, 20 % loss expected) of a
// tone whose pitch changes every packet.
std::vector<std::vector<uint8_t>> FecStream(int packets, std::vector<int16_t>* source) {
  AudioEncoderOpus::Config config;
  config.bitrateBps = 32000;
  config.fecEnabled = true;
  AudioEncoderOpus enc(config);
  // A projected loss rate is given so the encoder has a reason to add FEC data.
  enc.SetProjectedPacketLossRate(0.2);
  *source = testing::MakeSteppedTone(packets);
  std::vector<std::vector<uint8_t>> out;
  for (int p = 0; p < packets; ++p) {
    std::vector<uint8_t> packet(1500);
    // Both calls reuse timestamps 0 and 80; only the second completes the packet, so the first
    // call's result is ignored.
    enc.Encode(0, source->data() + 160 * p, packet.size(), packet.data());
    const auto info = enc.Encode(80, source->data() + 160 * p + 80, packet.size(), packet.data());
    // Trimmed to the encoded length, so each packet's size is what the decoders see.
    packet.resize(info.encodedBytes);
    out.push_back(std::move(packet));
  }
  return out;
}

double ErrorEnergy(const int16_t* a, const int16_t* b, size_t n) {
  double e = 0;
  // Sum of squared sample differences over the first n samples.
  for (size_t i = 0; i < n; ++i) e += double(a[i] - b[i]) * (a[i] - b[i]);
  return e;
}

// Packet 30 lost: rebuilt from packet 31's FEC data it is much closer to
// what it would have been than the decoder's concealment.
TEST(OpusTest, FecOfTheNextPacketRebuildsALostOneBetterThanConcealment) {
  std::vector<int16_t> source;
  const auto packets = FecStream(40, &source);
  constexpr int kLost = 30;
  // Packet 31 must carry FEC data, or there would be nothing to rebuild packet 30 from.
  ASSERT_TRUE(AudioDecoderOpus().PacketHasFec(packets[kLost + 1].data(), packets[kLost + 1].size()));
  AudioDecoderOpus full, fec, plc;
  int16_t reference[960], rebuilt[960], concealed[960];
  AudioDecoder::SpeechType type;
  for (int p = 0; p < kLost; ++p) {
    // All three decoders take the same first 30 packets so their states match before the loss;
    // this output is thrown away.
    for (AudioDecoderOpus* d : {&full, &fec, &plc}) ASSERT_EQ(d->Decode(packets[p].data(), packets[p].size(), rebuilt, 960, &type), 160);
  }
  // From here they part: one decodes the real packet 30, one rebuilds it from packet 31's FEC, and
  // one conceals it.
  ASSERT_EQ(full.Decode(packets[kLost].data(), packets[kLost].size(), reference, 960, &type), 160);
  ASSERT_EQ(fec.DecodeFec(packets[kLost + 1].data(), packets[kLost + 1].size(), 160, rebuilt), 160);
  ASSERT_EQ(plc.DecodePlc(160, concealed), 160);
  const double fecError = ErrorEnergy(reference, rebuilt, 160);
  const double plcError = ErrorEnergy(reference, concealed, 160);
  // The rebuilt packet's error must be less than half the concealment's.
  EXPECT_LT(fecError * 2, plcError) << fecError << " vs " << plcError;
  // The first packet of a stream has nothing before it to carry.
  EXPECT_FALSE(full.PacketHasFec(packets[0].data(), packets[0].size()));
}

// At 16 kbit/s, this system's default, the encoder makes no FEC data, so a
// loss is only concealed.
TEST(OpusTest, DefaultRateCarriesNoFec) {
  AudioEncoderOpus::Config config;
  config.fecEnabled = true;
  AudioEncoderOpus enc(config);
  enc.SetProjectedPacketLossRate(0.2);
  const std::vector<int16_t> tone = MakeTone(440, 8000, 0.5);
  AudioDecoderOpus dec;
  for (size_t at = 0; at + 160 <= tone.size(); at += 160) {
    std::vector<uint8_t> packet(1500);
    // The first call of each pair only buffers; the packet comes from the second.
    enc.Encode(0, tone.data() + at, packet.size(), packet.data());
    const auto info = enc.Encode(80, tone.data() + at + 80, packet.size(), packet.data());
    EXPECT_FALSE(dec.PacketHasFec(packet.data(), info.encodedBytes));
  }
}

// Comfort noise plays at the level its SID packet names, within 3 dB,
// for as many blocks as are asked of it.
TEST(ComfortNoiseTest, NoiseHasTheLevelOfItsPacket) {
  for (int level : {30, 40, 60}) {
    SCOPED_TRACE(level);
    AudioDecoderCng decoder;
    // The first byte is the level in -dBov and the twelve after it are coefficients.
    const uint8_t sid[] = {static_cast<uint8_t>(level), 100, 140, 120, 128, 128, 128, 128, 128, 128, 128, 128, 128};
    std::vector<int16_t> noise;
    for (int i = 0; i < 10; ++i) {
      int16_t block[960];
      AudioDecoder::SpeechType type;
      // Even calls pass only the level byte and odd calls the whole payload; every call must still
      // return one 640-sample block.
      ASSERT_EQ(decoder.Decode(sid, i % 2 ? sizeof sid : 1, block, 960, &type), AudioDecoderCng::kBlockSamples);
      EXPECT_EQ(type, AudioDecoder::kComfortNoise);
      noise.insert(noise.end(), block, block + AudioDecoderCng::kBlockSamples);
    }
    // Ten blocks give 6400 samples, measured in eight windows of 800 samples; each must sit within
    // 3 dB of -level dBFS.
    for (size_t at = 0; at < noise.size(); at += 800) EXPECT_NEAR(RmsDbfs(noise, at, at + 800), -level, 3.0);
  }
}

}  // namespace
}  // namespace tavrin::webrtc
