// Small filters shared by the iLBC encoder's parts: the synthesis filter's
// impulse response and causal convolution with it.
#pragma once

namespace tavrin::webrtc::ilbc {

// First `length` samples of the impulse response of 1 / A(z).
void SynthesisResponse(const float* a, int length, float* h);
// out[n] = sum over m <= n of h[n - m] * x[m], for n < length.
void ConvolveCausal(const float* x, const float* h, int length, float* out);

}  // namespace tavrin::webrtc::ilbc
