// G.729 encoder and decoder over the bcg729 wrapper: 10-ms frames of 10
// bytes; the encoder packs a whole packet (20 ms, 20 bytes at the table's
// 160 samples) and stamps it with its first block's RTP timestamp.
#pragma once

#include "engine/audio_decoder.h"
#include "engine/audio_encoder.h"
#include "engine/g729_wrapper.h"

namespace tavrin::webrtc {

class AudioEncoderG729 : public AudioEncoder {
 public:
  struct Config {
    int frameSizeMs = 20;
    int numChannels = 1;
    int payloadType = 18;
  };
  explicit AudioEncoderG729(const Config& config);
  ~AudioEncoderG729() override;

  int SampleRateHz() const override { return 8000; }
  int NumChannels() const override { return numChannels_; }
  size_t MaxEncodedBytes() const override { return fullFrameSamples_; }
  int RtpTimestampRateHz() const override { return 8000; }
  int Num10MsFramesInNextPacket() const override { return framesPerPacket_; }
  int Max10MsFramesInAPacket() const override { return framesPerPacket_; }
  EncodedInfo Encode(uint32_t rtpTimestamp, const int16_t* audio, size_t maxEncodedBytes,
                     uint8_t* encoded) override;

 private:
  G729EncInst* encoder_ = nullptr;
  const int numChannels_;
  const int payloadType_;
  const int framesPerPacket_;
  const size_t fullFrameSamples_;
  PacketSampleBuffer speechBuffer_;
};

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
