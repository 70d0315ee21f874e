#include "engine/ilbc_start_state.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "engine/ilbc_filters.h"

namespace tavrin::webrtc::ilbc {
namespace {

constexpr int kMax = kMaxStateShortLength;
// The decoder's scale is 10^table / 4.5, so that the largest sample of the
// block lands near the outer levels.
constexpr float kScaleDivisor = 4.5f;

float ScaleOf(int index) { return std::pow(10.0f, kStateScaleLog10[index]) / kScaleDivisor; }

// Impulse response (2 * length samples) of the all-pass filter whose
// numerator is `a` reversed.
void AllPassResponse(const float* a, int length, float* h) {
  float numerator[kLpcOrder + 1];
  for (int k = 0; k <= kLpcOrder; ++k) numerator[k] = a[kLpcOrder - k];
  for (int n = 0; n < 2 * length; ++n) {
    float v = n <= kLpcOrder ? numerator[n] : 0.0f;
    for (int k = 1; k <= kLpcOrder && k <= n; ++k) v -= a[k] * h[n - k];
    h[n] = v;
  }
}

// Residual sample k gets sum over j of M[k][j] * value[j], where
// M[k][j] = h[j - k] (for j >= k) + h[j - k + length]: the all-pass applied
// to the time-reversed values, folded circularly and reversed back.
float Entry(const float* h, int length, int k, int j) {
  return (j >= k ? h[j - k] : 0.0f) + h[j - k + length];
}

int NearestLevel(float v) {
  int best = 0;
  for (int q = 1; q < 8; ++q)
    if (std::fabs(kStateSamples[q] - v) < std::fabs(kStateSamples[best] - v)) best = q;
  return best;
}

}  // namespace

void StateToResidual(const StateIndices& state, const float* a, int length, float* residual) {
  float h[2 * kMax];
  AllPassResponse(a, length, h);
  const float scale = ScaleOf(state.scaleIndex);
  for (int k = 0; k < length; ++k) {
    float sum = 0;
    for (int j = 0; j < length; ++j) sum += Entry(h, length, k, j) * kStateSamples[state.samples[j]];
    residual[k] = scale * sum;
  }
}

StateIndices QuantiseState(const float* residual, const float* a, int length, float* decoded) {
  float h[2 * kMax];
  AllPassResponse(a, length, h);
  // Columns of the synthesis-filtered matrix, and the filtered target.
  float synth[kMax];
  SynthesisResponse(a, length, synth);
  static thread_local float columns[kMax][kMax];
  float column[kMax];
  // M is Toeplitz: column j+1 is column j moved down one entry with a new
  // first entry, so each filtered column follows from the one before.
  for (int k = 0; k < length; ++k) column[k] = Entry(h, length, k, 0);
  ConvolveCausal(column, synth, length, columns[0]);
  for (int j = 1; j < length; ++j) {
    const float first = Entry(h, length, 0, j);
    for (int k = length - 1; k >= 1; --k) columns[j][k] = columns[j - 1][k - 1] + synth[k] * first;
    columns[j][0] = synth[0] * first;
  }
  float target[kMax];
  ConvolveCausal(residual, synth, length, target);
  // The matrix is close to orthogonal: its transpose gives the values.
  float values[kMax];
  float peak = 0;
  for (int j = 0; j < length; ++j) {
    float sum = 0;
    for (int k = 0; k < length; ++k) sum += Entry(h, length, k, j) * residual[k];
    values[j] = sum;
    peak = std::max(peak, std::fabs(sum));
  }
  float energy[kMax];
  for (int j = 0; j < length; ++j) {
    energy[j] = 0;
    for (int k = 0; k < length; ++k) energy[j] += columns[j][k] * columns[j][k];
  }

  // Among the scales around the one that maps the peak to the outer level,
  // the one whose nearest levels leave the least filtered error.
  int natural = 0;
  const float wanted = std::log10(std::max(peak, 1e-3f) * kScaleDivisor / kStateSamples[7]);
  for (int i = 1; i < 64; ++i)
    if (std::fabs(kStateScaleLog10[i] - wanted) < std::fabs(kStateScaleLog10[natural] - wanted)) natural = i;
  StateIndices best;
  float bestError = std::numeric_limits<float>::max();
  float error[kMax], trialError[kMax];
  for (int s = std::max(0, natural - 1); s <= std::min(63, natural + 1); ++s) {
    StateIndices trial;
    trial.scaleIndex = s;
    const float scale = ScaleOf(s);
    std::copy(target, target + length, trialError);
    for (int j = 0; j < length; ++j) {
      trial.samples[j] = NearestLevel(values[j] / scale);
      const float g = scale * kStateSamples[trial.samples[j]];
      for (int k = 0; k < length; ++k) trialError[k] -= g * columns[j][k];
    }
    float total = 0;
    for (int k = 0; k < length; ++k) total += trialError[k] * trialError[k];
    if (total < bestError) {
      bestError = total;
      best = trial;
      std::copy(trialError, trialError + length, error);
    }
  }
  // One pass of single-sample changes where they lower the filtered error.
  const float scale = ScaleOf(best.scaleIndex);
  for (int j = 0; j < length; ++j) {
    float cross = 0;
    for (int k = 0; k < length; ++k) cross += error[k] * columns[j][k];
    const int q = best.samples[j];
    int bestQ = q;
    float bestGain = 0;
    for (int nq = std::max(0, q - 1); nq <= std::min(7, q + 1); ++nq) {
      const float d = scale * (kStateSamples[nq] - kStateSamples[q]);
      const float gain = 2 * d * cross - d * d * energy[j];
      if (gain > bestGain) {
        bestGain = gain;
        bestQ = nq;
      }
    }
    if (bestQ != q) {
      const float d = scale * (kStateSamples[bestQ] - kStateSamples[q]);
      for (int k = 0; k < length; ++k) error[k] -= d * columns[j][k];
      best.samples[j] = bestQ;
    }
  }
  StateToResidual(best, a, length, decoded);
  return best;
}

}  // namespace tavrin::webrtc::ilbc
