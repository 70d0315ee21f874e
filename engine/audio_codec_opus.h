// Opus at 8 kHz: the encoder runs narrow band by default (VoIP, 16 kbit/s,
// complexity 9, FEC and DTX off), the decoder is mono at 8 kHz and conceals
// lost packets itself.
#pragma once

#include "engine/audio_decoder.h"
#include "engine/audio_encoder.h"

struct OpusEncoder;
struct OpusDecoder;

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

  static constexpr int kMaxDecodeSamples = 5760;

 private:
  OpusDecoder* inst_ = nullptr;
  int prevDecodedSamples_ = 160;
};

}  // namespace tavrin::webrtc
