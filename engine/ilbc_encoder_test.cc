// Our iLBC encoder judged by an independent decoder (libavcodec's, behind
// AudioDecoderIlbc): every frame decodes, its fields lie within their
// ranges, and decoded speech stays close to the input.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "engine/audio_codec_table.h"
#include "engine/audio_decoder_ilbc.h"
#include "engine/audio_encoder_ilbc.h"
#include "engine/audio_test_signal.h"
#include "engine/ilbc_bit_packing.h"
#include "engine/ilbc_codebook.h"
#include "engine/ilbc_frame_encoder.h"

namespace tavrin::webrtc {
namespace {

using testing::MakeHiss;
using testing::MakeTone;
using testing::MakeVowel;

struct RoundTrip {
  std::vector<int16_t> decoded;
  std::vector<std::vector<uint8_t>> packets;
};

// Encodes `input` in packets of `packetSamples` through the encoder
// interface and decodes every packet.
RoundTrip EncodeAndDecode(const std::vector<int16_t>& input, int packetSamples) {
  AudioEncoderIlbc::Config config;
  config.frameSizeMs = packetSamples / 8;
  AudioEncoderIlbc encoder(config);
  AudioDecoderIlbc decoder;
  RoundTrip result;
  std::vector<uint8_t> packet(encoder.MaxEncodedBytes());
  for (size_t pos = 0; pos + 80 <= input.size(); pos += 80) {
    const auto info = encoder.Encode(uint32_t(pos), input.data() + pos, packet.size(), packet.data());
    if (info.encodedBytes == 0) continue;
    EXPECT_EQ(info.payloadType, 102);
    EXPECT_EQ(info.encodedTimestamp, uint32_t(pos + 80 - packetSamples));
    result.packets.emplace_back(packet.begin(), packet.begin() + info.encodedBytes);
    std::vector<int16_t> pcm(960);
    AudioDecoder::SpeechType type;
    const int n = decoder.Decode(packet.data(), info.encodedBytes, pcm.data(), pcm.size(), &type);
    EXPECT_EQ(n, packetSamples);
    if (n > 0) result.decoded.insert(result.decoded.end(), pcm.begin(), pcm.begin() + n);
  }
  return result;
}

int Peak(const std::vector<int16_t>& s, size_t from, size_t to) {
  int peak = 0;
  for (size_t i = from; i < std::min(to, s.size()); ++i) peak = std::max(peak, std::abs(int(s[i])));
  return peak;
}

// Every field of a frame within the range its codebook allows.
void ExpectFieldsInRange(ilbc::Mode mode, const uint8_t* frame) {
  const ilbc::ModeLayout& layout = ilbc::LayoutOf(mode);
  ilbc::FrameParameters p;
  ASSERT_TRUE(ilbc::UnpackFrame(mode, frame, &p)) << "frame marked empty";
  EXPECT_GE(p.start, 1);
  EXPECT_LT(p.start, layout.subblocks);
  const int extraSize = 2 * ilbc::CodebookSectionSize(ilbc::kExtraCodebookMemory,
                                                      ilbc::kStateLength - layout.stateShortLength);
  for (int s = 0; s < ilbc::kStages; ++s) EXPECT_LT(p.extraIndex[s], extraSize);
}

const std::vector<int16_t> StartingMidFrame() {
  auto s = MakeVowel(1.0);
  std::fill(s.begin(), s.begin() + 2000 + 75, int16_t{0});  // 75 samples into a frame
  return s;
}

// Both modes, in packets of one and two frames, for signals that stress
// different parts: a voiced vowel, unvoiced noise, silence, a full-scale
// tone, and speech that starts in the middle of a frame.
TEST(IlbcEncoderTest, EveryFrameDecodesForEverySignal) {
  struct Signal {
    const char* name;
    std::vector<int16_t> samples;
  };
  const Signal signals[] = {
      {"vowel", MakeVowel(1.2)},
      {"hiss", MakeHiss(1.2)},
      {"silence", std::vector<int16_t>(9600, 0)},
      {"full-scale tone", MakeTone(1000, 32767, 1.2)},
      {"mid-frame start", StartingMidFrame()},
  };
  // 20 and 40 ms packets in the 20-ms mode, 30 and 60 ms ones in the 30-ms mode.
  const struct {
    int packetSamples;
    ilbc::Mode mode;
    size_t packetBytes;
  } packetings[] = {
      {160, ilbc::Mode::k20Ms, 38},
      {240, ilbc::Mode::k30Ms, 50},
      {320, ilbc::Mode::k20Ms, 76},
      {480, ilbc::Mode::k30Ms, 100},
  };
  for (const auto& [packetSamples, mode, packetBytes] : packetings) {
    const size_t frameBytes = ilbc::LayoutOf(mode).frameBytes;
    const size_t framesPerPacket = packetBytes / frameBytes;
    for (const Signal& signal : signals) {
      SCOPED_TRACE(std::string(signal.name) + ", packets of " + std::to_string(packetSamples));
      const RoundTrip trip = EncodeAndDecode(signal.samples, packetSamples);
      ASSERT_EQ(trip.packets.size(), signal.samples.size() / packetSamples);
      ASSERT_EQ(trip.decoded.size(), trip.packets.size() * packetSamples);
      for (const auto& packet : trip.packets) {
        ASSERT_EQ(packet.size(), packetBytes);
        for (size_t f = 0; f < framesPerPacket; ++f) ExpectFieldsInRange(mode, packet.data() + f * frameBytes);
      }
      const std::string name = signal.name;
      if (name == "silence") EXPECT_LE(Peak(trip.decoded, 0, trip.decoded.size()), 8);
      if (name == "mid-frame start") EXPECT_LE(Peak(trip.decoded, 0, 1900), 8) << "noise before the speech";
      if (name == "full-scale tone") {
        EXPECT_NEAR(testing::MeasureFrequency(trip.decoded, 1600, trip.decoded.size()), 1000.0, 10.0);
        EXPECT_NEAR(testing::RmsDbfs(trip.decoded, 1600, trip.decoded.size()), -3.0, 3.0);
      }
      if (name == "hiss") {
        EXPECT_NEAR(testing::RmsDbfs(trip.decoded, 1600, trip.decoded.size()),
                    testing::RmsDbfs(signal.samples, 1600, signal.samples.size()), 4.0);
      }
    }
  }
}

// The decoded vowel against the input, after the best alignment. A broken
// encoder (gains lost, fields packed in the wrong place, wrong LSF indices,
// a mode's frames of the wrong length) falls far below these bounds.
TEST(IlbcEncoderTest, DecodedSpeechStaysCloseToTheInput) {
  constexpr double kMinSegmentalSnrDb = 6.5;
  constexpr double kMaxLogSpectralDistanceDb = 5.0;
  const auto vowel = MakeVowel(3.0);
  for (int packetSamples : {160, 240}) {
    SCOPED_TRACE(packetSamples);
    const RoundTrip trip = EncodeAndDecode(vowel, packetSamples);
    const size_t delay = testing::BestDelay(vowel, trip.decoded, 400);
    EXPECT_EQ(delay, 0u) << "the decoder adds no delay";
    // The first packet is sent silent; judge from the second on.
    const std::vector<int16_t> input(vowel.begin() + 480, vowel.end());
    const std::vector<int16_t> output(trip.decoded.begin() + 480, trip.decoded.end());
    const double snr = testing::SegmentalSnrDb(input, output, delay);
    const double lsd = testing::LogSpectralDistanceDb(input, output, delay);
    RecordProperty("segmental_snr_" + std::to_string(packetSamples), std::to_string(snr));
    RecordProperty("log_spectral_distance_" + std::to_string(packetSamples), std::to_string(lsd));
    std::printf("packets of %d samples: segmental SNR %.2f dB, log-spectral distance %.2f dB\n", packetSamples,
                snr, lsd);
    EXPECT_GE(snr, kMinSegmentalSnrDb);
    EXPECT_LE(lsd, kMaxLogSpectralDistanceDb);
  }
}

// The second-order high-pass a decoder applies to its output (RFC 3951).
class DecoderOutputHighPass {
 public:
  double Run(double x) {
    const double y = 0.93980581 * x - 1.8795834 * x1_ + 0.93980581 * x2_ + 1.9330735 * y1_ - 0.93589199 * y2_;
    x2_ = x1_;
    x1_ = x;
    y2_ = y1_;
    y1_ = y;
    return y;
  }

 private:
  double x1_ = 0, x2_ = 0, y1_ = 0, y2_ = 0;
};

// The encoder chooses every index against its own copy of the decoder; the
// independent decoder must hear the same speech, up to its fixed-point
// rounding. Any disagreement (a table entry, filters analysed with
// unquantised LSFs, codebook or state construction) shows here long before
// it costs much against the input. The vowel keeps to a few spectra; the
// tone stepping through pitches every 20 ms reaches many more rows of the
// LSF codebook, so an entry that is not the standard's costs it 2-3 dB.
TEST(IlbcEncoderTest, DecoderHearsWhatTheEncoderReconstructs) {
  struct Signal {
    const char* name;
    std::vector<int16_t> samples;
    double minAgreementDb;
  };
  const Signal signals[] = {
      {"vowel", MakeVowel(2.0), 30.0},
      {"stepped tone", testing::MakeSteppedTone(100), 24.0},
  };
  for (const Signal& signal : signals) {
    for (ilbc::Mode mode : {ilbc::Mode::k20Ms, ilbc::Mode::k30Ms}) {
      ilbc::FrameEncoder encoder(mode);
      const ilbc::ModeLayout& layout = encoder.layout();
      AudioDecoderIlbc decoder;
      DecoderOutputHighPass highPass;
      std::vector<int16_t> decoded, expected;
      for (size_t pos = 0; pos + layout.frameSamples <= signal.samples.size(); pos += layout.frameSamples) {
        uint8_t frame[ilbc::kMaxFrameBytes];
        encoder.Encode(signal.samples.data() + pos, frame);
        int16_t pcm[ilbc::kMaxFrameSamples];
        AudioDecoder::SpeechType type;
        ASSERT_EQ(decoder.Decode(frame, layout.frameBytes, pcm, layout.frameSamples, &type), layout.frameSamples);
        decoded.insert(decoded.end(), pcm, pcm + layout.frameSamples);
        for (int i = 0; i < layout.frameSamples; ++i)
          expected.push_back(
              int16_t(std::lround(std::clamp(highPass.Run(encoder.LastDecodedSpeech()[i]), -32768.0, 32767.0))));
      }
      const double agreement = testing::SegmentalSnrDb(expected, decoded, 0);
      std::printf("%s, %s frames: the decoder against the encoder's reconstruction %.2f dB\n", signal.name,
                  mode == ilbc::Mode::k20Ms ? "20-ms" : "30-ms", agreement);
      EXPECT_GE(agreement, signal.minAgreementDb) << signal.name;
    }
  }
}

}  // namespace
}  // namespace tavrin::webrtc
