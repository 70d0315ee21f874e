// Opus decoder, mono at 8 kHz, with its own loss concealment and in-band
// FEC; packet durations are read at 8 kHz and valid from 20 to 960 samples.
// A stereo stream is mixed down by the decoder itself, so one decoder serves
// both.
#pragma once

#include "engine/audio_decoder.h"

struct OpusDecoder;

namespace tavrin::webrtc {

class AudioDecoderOpus : public AudioDecoder {
 public:
  AudioDecoderOpus();
  ~AudioDecoderOpus() override;
  int Init() override;
  int Decode(const uint8_t* encoded, size_t len, int16_t* out, size_t maxSamples,
             SpeechType* speechType) override;
  // Samples at 8 kHz; valid from 20 to 960, else 0.
  int PacketDuration(const uint8_t* encoded, size_t len) const override;
  int Channels() const override { return 1; }
  bool HasDecodePlc() const override { return true; }
  int DecodePlc(int samples, int16_t* out) override;
  bool PacketHasFec(const uint8_t* encoded, size_t len) const override;
  int DecodeFec(const uint8_t* encoded, size_t len, int samples, int16_t* out) override;

  static constexpr int kMaxDecodeSamples = 5760;

 private:
  OpusDecoder* inst_ = nullptr;
  int prevDecodedSamples_ = 160;
};

}  // namespace tavrin::webrtc
