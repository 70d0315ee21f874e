#include "engine/ilbc_filters.h"

#include "engine/ilbc_constants.h"

namespace tavrin::webrtc::ilbc {

void SynthesisResponse(const float* a, int length, float* h) {
  for (int n = 0; n < length; ++n) {
    float v = n == 0 ? 1.0f : 0.0f;
    for (int k = 1; k <= kLpcOrder && k <= n; ++k) v -= a[k] * h[n - k];
    h[n] = v;
  }
}

void ConvolveCausal(const float* __restrict x, const float* __restrict h, int length, float* __restrict out) {
  // Input sample by input sample, so the inner loop runs forwards over both
  // arrays and vectorises.
  for (int n = 0; n < length; ++n) out[n] = 0;
  for (int m = 0; m < length; ++m) {
    const float v = x[m];
    float* o = out + m;
    for (int n = 0; n < length - m; ++n) o[n] += v * h[n];
  }
}

}  // namespace tavrin::webrtc::ilbc
