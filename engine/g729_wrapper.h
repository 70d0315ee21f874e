// A small C-style wrapper over bcg729 with the shape the engine's G.729
// encoder and decoder expect: one 10-ms frame of 80 samples per call, 10
// bytes per frame, no voice-activity detection, no frame erasure input.
#pragma once

#include <cstdint>

namespace tavrin::webrtc {

struct G729EncInst;
struct G729DecInst;

int16_t WebRtcG729_CreateEncoder(G729EncInst** instance);
int16_t WebRtcG729_EncoderInit(G729EncInst* instance);
// Encodes 80 samples into 10 bytes; returns 10.
int16_t WebRtcG729_Encode(G729EncInst* instance, const int16_t* speech, int16_t length,
                          uint8_t* encoded);
int16_t WebRtcG729_CreateDecoder(G729DecInst** instance);
// Decodes one 10-byte frame into 80 samples; speech type 1; returns 80.
int16_t WebRtcG729_Decode(G729DecInst* instance, const uint8_t* encoded, int16_t length,
                          int16_t* decoded, int16_t* speechType);
// Releases an encoder or decoder instance; 0.
int16_t WebRtcG729_FreeEncoder(G729EncInst* instance);
int16_t WebRtcG729_FreeEncoder(G729DecInst* instance);

inline constexpr int kG729FrameSamples = 80;
inline constexpr int kG729FrameBytes = 10;

}  // namespace tavrin::webrtc
