/*
 * Decodes G.729 by passing each whole kG729FrameBytes frame to the wrapper's decoder in turn and
 * appending its samples. The decoder instance lives from construction to destruction.
 */
#include "engine/audio_decoder_g729.h"

#include "engine/audio_check.h"

namespace tavrin::webrtc {

AudioDecoderG729::AudioDecoderG729() {
  AUDIO_CHECK(0 == WebRtcG729_CreateDecoder(&decoder_), "");
}

AudioDecoderG729::~AudioDecoderG729() { WebRtcG729_FreeEncoder(decoder_); }

int AudioDecoderG729::Decode(const uint8_t* encoded, size_t len, int16_t* out, size_t maxSamples,
                             SpeechType* speechType) {
  *speechType = kSpeech;
  // PacketDuration gives eight samples per byte, so this refuses the whole packet before any frame
  // is decoded if it would not fit.
  if (size_t(PacketDuration(encoded, len)) > maxSamples) return -1;
  int produced = 0;
  // Bytes after the last whole frame are ignored.
  for (size_t pos = 0; pos + kG729FrameBytes <= len; pos += kG729FrameBytes) {
    int16_t type = 0;
    produced += WebRtcG729_Decode(decoder_, encoded + pos, kG729FrameBytes, out + produced, &type);
  }
  return produced;
}

}  // namespace tavrin::webrtc
