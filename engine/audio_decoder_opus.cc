/*
 * Wraps one libopus decoder at 8 kHz mono. Decode, DecodeFec and DecodePlc all drive the same
 * decoder state, so the order of calls matters: a FEC or PLC call fills a gap before the next
 * packet is decoded. PacketDuration and PacketHasFec only inspect packet bytes, and Init resets
 * the decoder between streams.
 */
#include "engine/audio_decoder_opus.h"

#include <opus.h>

#include <algorithm>

#include "engine/audio_check.h"

namespace tavrin::webrtc {
namespace {
constexpr int kRateHz = 8000;
}  // namespace

AudioDecoderOpus::AudioDecoderOpus() {
  int error = 0;
  inst_ = opus_decoder_create(kRateHz, 1, &error);
  AUDIO_CHECK(inst_ != nullptr && error == OPUS_OK, "Opus decoder creation failed.");
}

AudioDecoderOpus::~AudioDecoderOpus() { opus_decoder_destroy(inst_); }

int AudioDecoderOpus::Init() {
  prevDecodedSamples_ = 160;
  return opus_decoder_ctl(inst_, OPUS_RESET_STATE) == OPUS_OK ? 0 : -1;
}

int AudioDecoderOpus::PacketDuration(const uint8_t* encoded, size_t len) const {
  // libopus takes the length as opus_int32, so longer buffers are refused rather than truncated.
  if (len == 0 || len > 0x7FFFFFFF) return 0;
  const int samples = opus_packet_get_nb_samples(encoded, static_cast<opus_int32>(len), kRateHz);
  // At 8 kHz, 20 samples is 2.5 ms and 960 is 120 ms.
  return (samples >= 20 && samples <= 960) ? samples : 0;
}

int AudioDecoderOpus::Decode(const uint8_t* encoded, size_t len, int16_t* out, size_t maxSamples,
                             SpeechType* speechType) {
  *speechType = kSpeech;
  const int duration = PacketDuration(encoded, len);
  if (duration == 0 || size_t(duration) > maxSamples) return -1;
  // The output limit is the caller's room capped at kMaxDecodeSamples, so a smaller maxSamples
  // limits what libopus may write.
  const int frame = static_cast<int>(std::min<size_t>(maxSamples, kMaxDecodeSamples));
  const int samples = opus_decode(inst_, encoded, static_cast<opus_int32>(len), out, frame, 0);
  if (samples < 0) return -1;
  prevDecodedSamples_ = samples;
  return samples;
}

bool AudioDecoderOpus::PacketHasFec(const uint8_t* encoded, size_t len) const {
  if (len == 0 || len > 0x7FFFFFFF) return false;
  // Only SILK frames (configurations 0 to 15: SILK-only and hybrid) carry
  // LBRR data; its flag follows each channel's voice-activity flags at the
  // start of the first frame.
  if ((encoded[0] >> 3) >= 16) return false;
  // Counts the 20-ms SILK frames: 960 samples at 48 kHz is 20 ms, so 40 ms gives 2, 60 ms gives 3,
  // and 10 ms would give 0, raised to 1.
  const int silkFrames = std::max(1, opus_packet_get_samples_per_frame(encoded, 48000) / 960);
  const int channels = opus_packet_get_nb_channels(encoded);
  const unsigned char* frames[48];
  opus_int16 sizes[48];
  if (opus_packet_parse(encoded, static_cast<opus_int32>(len), nullptr, frames, sizes, nullptr) <= 0) return false;
  if (sizes[0] < 1) return false;
  for (int n = 0; n < channels; ++n) {
    // For each channel, the flags are that many VAD bits and then one LBRR bit. Mono 20 ms tests
    // bit 1 (0x40); stereo 20 ms also tests bit 3 (0x10) for the second channel.
    if (frames[0][0] & (0x80 >> ((n + 1) * (silkFrames + 1) - 1))) return true;
  }
  return false;
}

int AudioDecoderOpus::DecodeFec(const uint8_t* encoded, size_t len, int samples, int16_t* out) {
  // `samples` must be a whole number of 2.5-ms steps within the decoder's limit, and the packet
  // must carry LBRR data; otherwise nothing is recovered and 0 is returned.
  if (samples < 20 || samples > kMaxDecodeSamples || samples % 20 != 0 || !PacketHasFec(encoded, len)) return 0;
  const int got = opus_decode(inst_, encoded, static_cast<opus_int32>(len), out, samples, 1);
  if (got <= 0) return 0;
  prevDecodedSamples_ = got;
  return got;
}

int AudioDecoderOpus::DecodePlc(int samples, int16_t* out) {
  // Opus conceals in multiples of 2.5 ms; ask for what was asked, bounded.
  samples = std::clamp(samples, 20, kMaxDecodeSamples);
  // For example, a request for 170 samples becomes 160 and one for 5 becomes 20. A null packet
  // makes libopus conceal.
  samples -= samples % 20;
  const int got = opus_decode(inst_, nullptr, 0, out, samples, 0);
  return got < 0 ? 0 : got;
}

}  // namespace tavrin::webrtc
