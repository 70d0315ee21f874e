// Small filters and vector arithmetic shared by the iLBC encoder's parts:
// the synthesis filter's impulse response, causal convolution with it, and
// the inner loops of the codebook search, four lanes at a time.
#pragma once

namespace tavrin::webrtc::ilbc {

// First `length` samples of the impulse response of 1 / A(z).
void SynthesisResponse(const float* a, int length, float* h);
// out[n] = sum over m <= n of h[n - m] * x[m], for n < length.
void ConvolveCausal(const float* x, const float* h, int length, float* out);
// sum of a[n] * b[n].
float Dot(const float* a, const float* b, int length);
// out[n] = a[n] + scale * b[n]; `out` may not overlap the inputs.
void AddScaled(const float* a, const float* b, float scale, int length, float* out);

}  // namespace tavrin::webrtc::ilbc
