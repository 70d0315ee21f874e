// G.711 decoder (µ-law or A-law, mono or stereo) over our own companding
// tables.
#pragma once

#include "engine/audio_decoder.h"
#include "engine/audio_g711.h"

namespace tavrin::webrtc {

class AudioDecoderPcm : public AudioDecoder {
 public:
  AudioDecoderPcm(G711Law law, int channels) : law_(law), channels_(channels) {}
  int Decode(const uint8_t* encoded, size_t len, int16_t* out, size_t maxSamples,
             SpeechType* speechType) override;
  int PacketDuration(const uint8_t* /*encoded*/, size_t len) const override {
    return static_cast<int>(len / channels_);
  }
  int Channels() const override { return channels_; }

 private:
  const G711Law law_;
  const int channels_;
};

}  // namespace tavrin::webrtc
