/*
 * Implements the header's helpers. SynthesisResponse runs the all-pole recursion on a unit
 * impulse, and ConvolveCausal adds a scaled copy of the response for each input sample. Dot and
 * AddScaled work on four floats per step, then finish any remainder one sample at a time.
 */
#include "engine/ilbc_filters.h"

#include <cstring>

#include "engine/ilbc_constants.h"

namespace tavrin::webrtc::ilbc {
namespace {

// A compiler vector of four floats; `+` and `*` on it act lane by lane.
typedef float Float4 __attribute__((vector_size(16)));

// memcpy puts no alignment demand on `p`.
Float4 Load(const float* p) {
  Float4 v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

}  // namespace

void SynthesisResponse(const float* a, int length, float* h) {
  for (int n = 0; n < length; ++n) {
    float v = n == 0 ? 1.0f : 0.0f;
    // a[0] is never read, so the leading coefficient is taken as 1. Terms with k > n are skipped
    // because the response is zero before index 0.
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


float Dot(const float* a, const float* b, int length) {
  Float4 sum = {0, 0, 0, 0};
  int n = 0;
  for (; n + 4 <= length; n += 4) sum += Load(a + n) * Load(b + n);
  // The lanes are added in pairs, so the sum's rounding can differ in the last bits from a plain
  // sequential loop.
  float total = (sum[0] + sum[1]) + (sum[2] + sum[3]);
  for (; n < length; ++n) total += a[n] * b[n];
  return total;
}

void AddScaled(const float* a, const float* b, float scale, int length, float* out) {
  const Float4 s = {scale, scale, scale, scale};
  int n = 0;
  for (; n + 4 <= length; n += 4) {
    const Float4 v = Load(a + n) + s * Load(b + n);
    std::memcpy(out + n, &v, sizeof v);
  }
  for (; n < length; ++n) out[n] = a[n] + scale * b[n];
}

}  // namespace tavrin::webrtc::ilbc
