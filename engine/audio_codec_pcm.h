// G.711 encoder and decoder (µ-law or A-law, mono or stereo) over our own
// companding tables.
#pragma once

#include <memory>

#include "engine/audio_decoder.h"
#include "engine/audio_encoder.h"

namespace tavrin::webrtc {

// Selects which G.711 companding curve both the encoder and the decoder apply.
enum class G711Law { kUlaw, kAlaw };

class AudioEncoderPcm : public AudioEncoder {
 public:
  // The 20-ms mono default gives packets of 160 bytes.
  struct Config {
    G711Law law = G711Law::kUlaw;
    int frameSizeMs = 20;
    int numChannels = 1;
    int payloadType = 0;
  };
  explicit AudioEncoderPcm(const Config& config);

  // G.711 samples and RTP timestamps both run at 8 kHz, so a timestamp step equals a sample count.
  int SampleRateHz() const override { return 8000; }
  int NumChannels() const override { return config_.numChannels; }
  // One encoded byte per buffered sample, so the packet's sample count is also its byte size.
  size_t MaxEncodedBytes() const override { return buffer_.PacketSamples(); }
  int RtpTimestampRateHz() const override { return 8000; }
  // Every packet has the configured length, so next and maximum agree; 20 ms gives 2 frames.
  int Num10MsFramesInNextPacket() const override { return config_.frameSizeMs / 10; }
  int Max10MsFramesInAPacket() const override { return config_.frameSizeMs / 10; }
  EncodedInfo Encode(uint32_t rtpTimestamp, const int16_t* audio, size_t maxEncodedBytes,
                     uint8_t* encoded) override;

 private:
  const Config config_;
  // Gathers 10-ms blocks and their timestamps until a packet's worth is held; it is emptied after
  // each packet.
  PacketSampleBuffer buffer_;
};

class AudioDecoderPcm : public AudioDecoder {
 public:
  AudioDecoderPcm(G711Law law, int channels) : law_(law), channels_(channels) {}
  int Decode(const uint8_t* encoded, size_t len, int16_t* out, size_t maxSamples,
             SpeechType* speechType) override;
  int PacketDuration(const uint8_t* /*encoded*/, size_t len) const override {
    // One byte per sample per channel, so 320 stereo bytes last 160 samples.
    return static_cast<int>(len / channels_);
  }
  int Channels() const override { return channels_; }

 private:
  const G711Law law_;
  // Used to drop a trailing partial sample pair when decoding and to turn byte counts into
  // per-channel durations.
  const int channels_;
};

}  // namespace tavrin::webrtc
