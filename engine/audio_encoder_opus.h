// Opus encoder at 8 kHz: narrow band by default (VoIP, 16 kbit/s,
// complexity 9, FEC and DTX off); the maximum playback rate picks the
// bandwidth; the bit rate is clamped to 500..512000 bit/s.
#pragma once

#include "engine/audio_encoder.h"

struct OpusEncoder;

namespace tavrin::webrtc {

class AudioEncoderOpus : public AudioEncoder {
 public:
  enum Application { kVoip, kAudio };
  struct Config {
    int frameSizeMs = 20;
    int numChannels = 1;
    int payloadType = 120;
    Application application = kVoip;
    int bitrateBps = 16000;
    bool fecEnabled = false;
    int maxPlaybackRateHz = 8000;
    int complexity = 9;
    bool dtxEnabled = false;
    bool IsOk() const;
  };
  explicit AudioEncoderOpus(const Config& config);
  ~AudioEncoderOpus() override;

  int SampleRateHz() const override { return 8000; }
  int NumChannels() const override { return config_.numChannels; }
  size_t MaxEncodedBytes() const override;
  int RtpTimestampRateHz() const override { return 8000; }
  int Num10MsFramesInNextPacket() const override { return config_.frameSizeMs / 10; }
  int Max10MsFramesInAPacket() const override { return config_.frameSizeMs / 10; }
  void SetTargetBitrate(int bitsPerSecond) override;
  void SetProjectedPacketLossRate(double fraction) override;
  EncodedInfo Encode(uint32_t rtpTimestamp, const int16_t* audio, size_t maxEncodedBytes,
                     uint8_t* encoded) override;

  // The bandwidth the maximum playback rate selects (an OPUS_BANDWIDTH_* value).
  static int BandwidthForPlaybackRate(int hz);
  int BitrateBps() const { return config_.bitrateBps; }

 private:
  Config config_;
  OpusEncoder* inst_ = nullptr;
  PacketSampleBuffer buffer_;
};

}  // namespace tavrin::webrtc
