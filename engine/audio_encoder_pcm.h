// G.711 encoder (µ-law or A-law, mono or stereo) over our own companding
// tables: packs whole packets of the configured frame size.
#pragma once

#include "engine/audio_encoder.h"
#include "engine/audio_g711.h"

namespace tavrin::webrtc {

class AudioEncoderPcm : public AudioEncoder {
 public:
  struct Config {
    G711Law law = G711Law::kUlaw;
    int frameSizeMs = 20;
    int numChannels = 1;
    int payloadType = 0;
  };
  explicit AudioEncoderPcm(const Config& config);

  int SampleRateHz() const override { return 8000; }
  int NumChannels() const override { return config_.numChannels; }
  size_t MaxEncodedBytes() const override { return buffer_.PacketSamples(); }
  int RtpTimestampRateHz() const override { return 8000; }
  int Num10MsFramesInNextPacket() const override { return config_.frameSizeMs / 10; }
  int Max10MsFramesInAPacket() const override { return config_.frameSizeMs / 10; }
  EncodedInfo Encode(uint32_t rtpTimestamp, const int16_t* audio, size_t maxEncodedBytes,
                     uint8_t* encoded) override;

 private:
  const Config config_;
  PacketSampleBuffer buffer_;
};

}  // namespace tavrin::webrtc
