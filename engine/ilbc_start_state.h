// The start state of an iLBC frame: 57 or 58 residual samples sent as a
// 6-bit scale and 3-bit samples in a domain where the synthesis filter's
// all-pass companion has been applied circularly (RFC 3951). A decoder
// turns the indices back into residual with StateToResidual; the encoder
// picks the indices that make the synthesised result closest to the input.
#pragma once

#include "engine/ilbc_constants.h"

namespace tavrin::webrtc::ilbc {

struct StateIndices {
  int scaleIndex = 0;
  int samples[kMaxStateShortLength] = {};
};

// The residual a decoder builds from `state` with synthesis filter `a`.
void StateToResidual(const StateIndices& state, const float* a, int length, float* residual);

// Quantises `residual` (length samples) so that, through the synthesis
// filter `a`, the decoded residual's error is smallest; writes the decoded
// residual to `decoded`.
StateIndices QuantiseState(const float* residual, const float* a, int length, float* decoded);

}  // namespace tavrin::webrtc::ilbc
