// G.729 encoder over the bcg729 wrapper: buffers 10-ms blocks until a whole
// packet (20 ms, two 10-byte frames at the table's 160 samples) and stamps
// it with its first block's RTP timestamp.
#pragma once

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

}  // namespace tavrin::webrtc
