/*
 * Expands each G.711 byte into one linear sample through the law's table. The returned count is
 * total interleaved samples, so maxSamples must hold bytes, not frames.
 */
#include "engine/audio_decoder_pcm.h"

namespace tavrin::webrtc {

int AudioDecoderPcm::Decode(const uint8_t* encoded, size_t len, int16_t* out, size_t maxSamples,
                            SpeechType* speechType) {
  *speechType = kSpeech;
  len -= len % channels_;  // a trailing partial sample pair is ignored
  if (len > maxSamples) return -1;
  for (size_t i = 0; i < len; ++i)
    out[i] = law_ == G711Law::kUlaw ? UlawToLinear(encoded[i]) : AlawToLinear(encoded[i]);
  return static_cast<int>(len);
}

}  // namespace tavrin::webrtc
