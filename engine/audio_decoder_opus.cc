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
  if (len == 0 || len > 0x7FFFFFFF) return 0;
  const int samples = opus_packet_get_nb_samples(encoded, static_cast<opus_int32>(len), kRateHz);
  return (samples >= 20 && samples <= 960) ? samples : 0;
}

int AudioDecoderOpus::Decode(const uint8_t* encoded, size_t len, int16_t* out, size_t maxSamples,
                             SpeechType* speechType) {
  *speechType = kSpeech;
  const int duration = PacketDuration(encoded, len);
  if (duration == 0 || size_t(duration) > maxSamples) return -1;
  const int frame = static_cast<int>(std::min<size_t>(maxSamples, kMaxDecodeSamples));
  const int samples = opus_decode(inst_, encoded, static_cast<opus_int32>(len), out, frame, 0);
  if (samples < 0) return -1;
  prevDecodedSamples_ = samples;
  return samples;
}

int AudioDecoderOpus::DecodePlc(int samples, int16_t* out) {
  // Opus conceals in multiples of 2.5 ms; ask for what was asked, bounded.
  samples = std::clamp(samples, 20, kMaxDecodeSamples);
  samples -= samples % 20;
  const int got = opus_decode(inst_, nullptr, 0, out, samples, 0);
  return got < 0 ? 0 : got;
}

}  // namespace tavrin::webrtc
