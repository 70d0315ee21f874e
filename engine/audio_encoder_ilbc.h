// iLBC encoder of the send path: buffers 10-ms blocks until a packet is
// complete and encodes it frame by frame with our own encoder
// (engine/ilbc_frame_encoder.h). 20 and 40 ms packets are one or two 20-ms
// frames (38 bytes each), 30 and 60 ms packets one or two 30-ms frames (50
// bytes each).
#pragma once

#include <memory>

#include "engine/audio_encoder.h"
#include "engine/ilbc_frame_encoder.h"

namespace tavrin::webrtc {

class AudioEncoderIlbc : public AudioEncoder {
 public:
  struct Config {
    int frameSizeMs = 30;  // packet length: 20, 30, 40 or 60
    int payloadType = 102;
  };
  // True for 20, 30, 40 and 60 ms: one or two frames of the packet's mode.
  static bool PacketSizeSupported(int frameSizeMs);
  explicit AudioEncoderIlbc(const Config& config);

  int SampleRateHz() const override { return 8000; }
  int NumChannels() const override { return 1; }
  size_t MaxEncodedBytes() const override;
  int RtpTimestampRateHz() const override { return 8000; }
  int Num10MsFramesInNextPacket() const override { return packetMs_ / 10; }
  int Max10MsFramesInAPacket() const override { return packetMs_ / 10; }
  EncodedInfo Encode(uint32_t rtpTimestamp, const int16_t* audio, size_t maxEncodedBytes,
                     uint8_t* encoded) override;

 private:
  const int packetMs_;
  const int payloadType_;
  ilbc::FrameEncoder frameEncoder_;
  const int framesPerPacket_;
  PacketSampleBuffer speechBuffer_;
};

}  // namespace tavrin::webrtc
