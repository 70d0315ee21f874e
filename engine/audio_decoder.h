// The audio decoder interface of the jitter buffer. Decoders produce
// interleaved samples at 8 kHz; the jitter buffer mixes stereo down.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tavrin::webrtc {

class AudioDecoder {
 public:
  enum SpeechType { kSpeech = 1, kComfortNoise = 2 };

  virtual ~AudioDecoder() = default;
  virtual int Init() { return 0; }
  // Decodes one payload into `out` (room for `maxSamples` interleaved
  // samples); returns the samples written (all channels) or -1.
  virtual int Decode(const uint8_t* encoded, size_t len, int16_t* out, size_t maxSamples,
                     SpeechType* speechType) = 0;
  // Samples per channel the payload holds; 0 when unknown or invalid.
  virtual int PacketDuration(const uint8_t* encoded, size_t len) const = 0;
  virtual int Channels() const = 0;
  // Decoders with their own loss concealment produce `samples` per channel.
  virtual bool HasDecodePlc() const { return false; }
  virtual int DecodePlc(int /*samples*/, int16_t* /*out*/) { return 0; }
  // Whether the payload carries a copy of the packet before it (in-band
  // FEC); DecodeFec then rebuilds the last `samples` per channel of that
  // lost packet from it, returning the samples written or 0.
  virtual bool PacketHasFec(const uint8_t* /*encoded*/, size_t /*len*/) const { return false; }
  virtual int DecodeFec(const uint8_t* /*encoded*/, size_t /*len*/, int /*samples*/, int16_t* /*out*/) { return 0; }
};

}  // namespace tavrin::webrtc
