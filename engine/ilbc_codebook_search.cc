#include "engine/ilbc_codebook_search.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "engine/ilbc_bit_packing.h"
#include "engine/ilbc_filters.h"

namespace tavrin::webrtc::ilbc {
namespace {

constexpr int kMaxVectors = 2 * (kCodebookMemory - kSubblockLength + 1 + kSubblockLength / 2);
constexpr float kMinRelativeScale = 0.1f;

// Nearest entry of an ascending table to `value`.
int Nearest(const float* table, int size, float value) {
  const float* at = std::lower_bound(table, table + size, value);
  int i = int(at - table);
  if (i == size) return size - 1;
  if (i > 0 && value - table[i - 1] < table[i] - value) --i;
  return i;
}

// Every codebook vector passed through the synthesis filter (zero state).
struct FilteredCodebook {
  float vectors[kMaxVectors][kSubblockLength];
  float energy[kMaxVectors];
};

void FilterCodebook(const Codebook& codebook, const float* h, FilteredCodebook* out) {
  const int length = codebook.VectorLength();
  float vec[kSubblockLength], previous[kSubblockLength];
  int previousIndex = -2;
  for (int i = 0; i < codebook.Size(); ++i) {
    codebook.Vector(i, vec);
    float* y = out->vectors[i];
    // Consecutive plain cuts are one-sample shifts: reuse the last result.
    bool shifted = previousIndex == i - 1;
    for (int n = 1; shifted && n < length; ++n) shifted = vec[n] == previous[n - 1];
    if (shifted) {
      const float* last = out->vectors[i - 1];
      for (int n = length - 1; n >= 1; --n) y[n] = last[n - 1] + h[n] * vec[0];
      y[0] = h[0] * vec[0];
    } else {
      ConvolveCausal(vec, h, length, y);
    }
    std::copy(vec, vec + length, previous);
    previousIndex = i;
    float e = 0;
    for (int n = 0; n < length; ++n) e += y[n] * y[n];
    out->energy[i] = e;
  }
}

}  // namespace

BlockChoice SearchCodebook(const Codebook& codebook, const float* target, const float* a,
                           IndexLimit laterStages, float* decoded) {
  const int length = codebook.VectorLength();
  float h[kSubblockLength];
  SynthesisResponse(a, length, h);
  static thread_local FilteredCodebook filtered;
  FilterCodebook(codebook, h, &filtered);
  float remaining[kSubblockLength];
  ConvolveCausal(target, h, length, remaining);

  BlockChoice choice;
  float previousGain = 1.0f;
  for (int stage = 0; stage < kStages; ++stage) {
    const float* table = stage == 0 ? kGainStage1 : stage == 1 ? kGainStage2 : kGainStage3;
    const int tableSize = stage == 0 ? 32 : stage == 1 ? 16 : 8;
    const float scale = stage == 0 ? 1.0f : std::max(std::fabs(previousGain), kMinRelativeScale);
    float bestCost = std::numeric_limits<float>::max();
    int bestIndex = 0, bestGain = stage == 0 ? 0 : Nearest(table, tableSize, 0.0f);
    for (int i = 0; i < codebook.Size(); ++i) {
      if (stage > 0 && laterStages == IndexLimit::kSevenBitSet && ToSevenBitIndex(i) < 0) continue;
      const float* y = filtered.vectors[i];
      float cross = 0;
      for (int n = 0; n < length; ++n) cross += remaining[n] * y[n];
      const float energy = filtered.energy[i];
      const float ideal = energy > 1e-6f ? cross / energy / scale : 0.0f;
      const int q = Nearest(table, tableSize, ideal);
      const float g = table[q] * scale;
      const float cost = g * g * energy - 2 * g * cross;
      if (cost < bestCost) {
        bestCost = cost;
        bestIndex = i;
        bestGain = q;
      }
    }
    choice.index[stage] = bestIndex;
    choice.gain[stage] = bestGain;
    previousGain = table[bestGain] * scale;
    const float* y = filtered.vectors[bestIndex];
    for (int n = 0; n < length; ++n) remaining[n] -= previousGain * y[n];
  }
  codebook.Construct(choice.index, choice.gain, decoded);
  return choice;
}

}  // namespace tavrin::webrtc::ilbc
