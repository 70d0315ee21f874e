// G.729 decoder over the bcg729 wrapper: every whole 10-byte frame of a
// payload gives 80 samples; a trailing partial frame is ignored.
#pragma once

#include "engine/audio_decoder.h"
#include "engine/g729_wrapper.h"

namespace tavrin::webrtc {

class AudioDecoderG729 : public AudioDecoder {
 public:
  AudioDecoderG729();
  ~AudioDecoderG729() override;
  int Decode(const uint8_t* encoded, size_t len, int16_t* out, size_t maxSamples,
             SpeechType* speechType) override;
  // 10 bytes → 80 samples.
  int PacketDuration(const uint8_t* /*encoded*/, size_t len) const override {
    return static_cast<int>(len * 8);
  }
  int Channels() const override { return 1; }

 private:
  G729DecInst* decoder_ = nullptr;
};

}  // namespace tavrin::webrtc
