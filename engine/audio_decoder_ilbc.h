// iLBC decoder over libavcodec: 20-ms frames of 38 bytes (160 samples) or
// 30-ms frames of 50 bytes (240 samples). A packet holds one to three
// 20-ms frames or one or two 30-ms frames; the decoder decodes one frame a
// call, in the mode it opened with, so a packet is split into its frames and
// a change of frame size reopens it. Losses are concealed by the jitter
// buffer. The encoder is our own (engine/audio_encoder_ilbc.h).
#pragma once

#include "engine/audio_decoder.h"
#include "engine/av_audio_decoder.h"

namespace tavrin::webrtc {

class AudioDecoderIlbc : public AudioDecoder {
 public:
  static constexpr size_t kFrameBytes20Ms = 38;
  static constexpr size_t kFrameBytes30Ms = 50;

  int Init() override;
  int Decode(const uint8_t* encoded, size_t len, int16_t* out, size_t maxSamples,
             SpeechType* speechType) override;
  int PacketDuration(const uint8_t* encoded, size_t len) const override;
  int Channels() const override { return 1; }

 private:
  // The frame size of a packet of `len` bytes, or 0 when it is none of the
  // sizes above.
  static size_t FrameBytes(size_t len);

  AvAudioDecoder decoder_;
  size_t openFrameBytes_ = 0;
};

}  // namespace tavrin::webrtc
