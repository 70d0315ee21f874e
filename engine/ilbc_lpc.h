// Linear prediction for the iLBC encoder: analysis of a windowed block,
// conversions between predictor coefficients and line spectral frequencies
// (radians), the LSF stability check every decoder applies, and the
// per-sub-block interpolation of quantised LSFs into synthesis filters.
// Filters are a[0..kLpcOrder] with a[0] = 1, A(z) = sum a[k] z^-k.
#pragma once

#include "engine/ilbc_constants.h"

namespace tavrin::webrtc::ilbc {

// Predictor of `signal` (already windowed) by autocorrelation, a Gaussian
// lag window and Levinson's recursion.
void AnalyseLpc(const float* signal, int length, float* a);
// a[k] * chirp^k.
void BandwidthExpand(const float* a, float chirp, float* out);
// Roots of the sum and difference polynomials, ascending; false when the
// filter is not minimum phase (then `lsf` holds the mean LSFs).
bool LpcToLsf(const float* a, float* lsf);
void LsfToLpc(const float* lsf, float* a);
// Keeps neighbouring LSFs at least 0.039 rad apart and within (0, pi), as
// the decoder does before using them.
void StabiliseLsf(float* lsf);
// The synthesis filter of every sub-block of a frame from the previous
// frame's last quantised LSFs and this frame's one or two.
void InterpolateFilters(Mode mode, const float* previousLsf, const float* lsf, float* filters);

}  // namespace tavrin::webrtc::ilbc
