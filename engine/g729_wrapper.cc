/*
 * Adapts bcg729 channel contexts to the engine's G.729 call shape: each instance struct owns one
 * bcg729 channel, made by a Create function and released by a FreeEncoder overload, with one
 * 10-byte frame and 80 samples per encode or decode call.
 */
#include "engine/g729_wrapper.h"

extern "C" {
#include <bcg729/decoder.h>
#include <bcg729/encoder.h>
}

namespace tavrin::webrtc {

struct G729EncInst {
  bcg729EncoderChannelContextStruct* channel = nullptr;
};
struct G729DecInst {
  bcg729DecoderChannelContextStruct* channel = nullptr;
};

int16_t WebRtcG729_CreateEncoder(G729EncInst** instance) {
  auto* inst = new G729EncInst;
  // A null channel means bcg729 could not set up the encoder; the wrapper is freed and -1
  // returned, leaving *instance untouched.
  inst->channel = initBcg729EncoderChannel(0);
  if (inst->channel == nullptr) {
    delete inst;
    return -1;
  }
  *instance = inst;
  return 0;
}

// A bcg729 channel is ready once created, so there is nothing left to initialise.
int16_t WebRtcG729_EncoderInit(G729EncInst* /*instance*/) { return 0; }

int16_t WebRtcG729_Encode(G729EncInst* instance, const int16_t* speech, int16_t /*length*/,
                          uint8_t* encoded) {
  uint8_t bytes = 0;
  // bcg729 reports the bytes it wrote through `bytes`, and that count is returned; `length` is not
  // read.
  bcg729Encoder(instance->channel, speech, encoded, &bytes);
  return static_cast<int16_t>(bytes);
}

int16_t WebRtcG729_CreateDecoder(G729DecInst** instance) {
  auto* inst = new G729DecInst;
  inst->channel = initBcg729DecoderChannel();
  if (inst->channel == nullptr) {
    delete inst;
    return -1;
  }
  *instance = inst;
  return 0;
}

int16_t WebRtcG729_Decode(G729DecInst* instance, const uint8_t* encoded, int16_t /*length*/,
                          int16_t* decoded, int16_t* speechType) {
  // Always passes kG729FrameBytes whatever `length` says, so `encoded` must hold a full frame.
  bcg729Decoder(instance->channel, encoded, kG729FrameBytes, 0, 0, 0, decoded);
  *speechType = 1;
  return kG729FrameSamples;
}

int16_t WebRtcG729_FreeEncoder(G729EncInst* instance) {
  // The null check lets a null instance be freed as a no-op.
  if (instance != nullptr) closeBcg729EncoderChannel(instance->channel);
  delete instance;
  return 0;
}

int16_t WebRtcG729_FreeEncoder(G729DecInst* instance) {
  if (instance != nullptr) closeBcg729DecoderChannel(instance->channel);
  delete instance;
  return 0;
}

}  // namespace tavrin::webrtc
