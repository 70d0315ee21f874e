/*
 * Decodes comfort-noise SID payloads through a libavcodec decoder that the first Decode opens.
 * Each returned block is rescaled so its RMS matches the payload's level byte. Init closes the
 * decoder so the next Decode reopens it.
 */
#include "engine/audio_decoder_cng.h"

extern "C" {
#include <libavcodec/codec_id.h>
}

#include <algorithm>
#include <cmath>

namespace tavrin::webrtc {

// For example, level 20 gives 32767 × 10^-1 ≈ 3277, and level 0 gives 32767, the RMS of a
// full-scale square wave.
double AudioDecoderCng::LevelRms(int levelDbov) { return 32767.0 * std::pow(10.0, -levelDbov / 20.0); }

int AudioDecoderCng::Init() {
  decoder_.Close();
  return 0;
}

int AudioDecoderCng::Decode(const uint8_t* encoded, size_t len, int16_t* out, size_t maxSamples,
                            SpeechType* speechType) {
  *speechType = kComfortNoise;
  // An empty payload has no level byte and is refused before the decoder is opened.
  if (len == 0) return -1;
  if (!decoder_.IsOpen() && !decoder_.Open(AV_CODEC_ID_COMFORT_NOISE, 0)) return -1;
  const int n = decoder_.Decode(encoded, len, out, maxSamples);
  if (n <= 0) return -1;
  double energy = 0;
  for (int i = 0; i < n; ++i) energy += static_cast<double>(out[i]) * out[i];
  const double rms = std::sqrt(energy / n);
  if (rms > 0) {
    // Only the low 7 bits hold the level. An all-zero block (RMS 0) is returned unscaled.
    const double gain = LevelRms(encoded[0] & 0x7F) / rms;
    // Rounding and clamping keep a large gain from wrapping samples past the 16-bit range.
    for (int i = 0; i < n; ++i) out[i] = static_cast<int16_t>(std::clamp(std::lround(out[i] * gain), -32768L, 32767L));
  }
  return n;
}

}  // namespace tavrin::webrtc
