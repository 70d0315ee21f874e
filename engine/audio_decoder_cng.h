// Comfort noise (RFC 3389) over libavcodec's generator: every call with a
// SID payload (a level byte in -dBov, then reflection coefficients) gives a
// further 640 samples of noise at 8 kHz shaped by it, whatever the payload
// type's rate. The generator plays about 6 dB low, so each block is brought
// to the level the payload names (0 dBov: a full-scale square wave).
#pragma once

#include "engine/audio_decoder.h"
#include "engine/av_audio_decoder.h"

namespace tavrin::webrtc {

class AudioDecoderCng : public AudioDecoder {
 public:
  static constexpr int kBlockSamples = 640;

  int Init() override;
  int Decode(const uint8_t* encoded, size_t len, int16_t* out, size_t maxSamples,
             SpeechType* speechType) override;
  int PacketDuration(const uint8_t*, size_t) const override { return 0; }
  int Channels() const override { return 1; }

  // The RMS value of noise at `levelDbov` (the SID payload's first byte).
  static double LevelRms(int levelDbov);

 private:
  AvAudioDecoder decoder_;
};

}  // namespace tavrin::webrtc
