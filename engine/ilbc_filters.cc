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

void ConvolveCausal(const float* x, const float* h, int length, float* out) {
  for (int n = 0; n < length; ++n) {
    float sum = 0;
    for (int m = 0; m <= n; ++m) sum += h[n - m] * x[m];
    out[n] = sum;
  }
}

}  // namespace tavrin::webrtc::ilbc
