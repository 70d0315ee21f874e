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

void FilterCodebook(const Codebook& codebook, const float* a, const float* h, FilteredCodebook* out) {
  const int length = codebook.VectorLength();
  const int memoryLength = codebook.MemoryLength();
  float vec[kSubblockLength];
  float filteredMemory[kCodebookMemory];
  for (int section = 0; section < 2; ++section) {
    const int first = section * codebook.SectionSize();
    // Repeated-lag vectors are cut from the section's memory after the
    // synthesis filter: close to filtering each one, at a fraction of the cost.
    const float* memory = codebook.SectionMemory(section);
    for (int n = 0; n < memoryLength; ++n) {
      float v = memory[n];
      for (int k = 1; k <= kLpcOrder && k <= n; ++k) v -= a[k] * filteredMemory[n - k];
      filteredMemory[n] = v;
    }
    for (int i = first; i < first + codebook.SectionSize(); ++i) {
      float* y = out->vectors[i];
      if (codebook.IsShiftOfPrevious(i)) {
        // Filtering commutes with the shift: reuse the last result, adding
        // the response to the one new sample in front.
        const float front = memory[memoryLength - length - (i - first)];
        AddScaled(out->vectors[i - 1], h + 1, front, length - 1, y + 1);
        y[0] = h[0] * front;
      } else if (i == first) {
        codebook.Vector(i, vec);
        ConvolveCausal(vec, h, length, y);
      } else {
        codebook.SectionVector(filteredMemory, i - first, y);
      }
      out->energy[i] = Dot(y, y, length);
    }
  }
}

// The few candidates with the best unquantised match, for which quantised
// gains are then tried.
constexpr int kShortList = 6;

}  // namespace

BlockChoice SearchCodebook(const Codebook& codebook, const float* target, const float* a,
                           IndexLimit laterStages, float* decoded) {
  const int length = codebook.VectorLength();
  float h[kSubblockLength];
  SynthesisResponse(a, length, h);
  static thread_local FilteredCodebook filtered;
  FilterCodebook(codebook, a, h, &filtered);
  float remaining[kSubblockLength] = {};
  ConvolveCausal(target, h, length, remaining);

  BlockChoice choice;
  float previousGain = 1.0f;
  for (int stage = 0; stage < kStages; ++stage) {
    const float* table = stage == 0 ? kGainStage1 : stage == 1 ? kGainStage2 : kGainStage3;
    const int tableSize = stage == 0 ? 32 : stage == 1 ? 16 : 8;
    const float scale = stage == 0 ? 1.0f : std::max(std::fabs(previousGain), kMinRelativeScale);
    // Short list by the unquantised gain's error reduction, cross^2 / energy;
    // the first stage's gains are positive only.
    int shortList[kShortList];
    float shortScore[kShortList], shortCross[kShortList];
    int listed = 0;
    for (int i = 0; i < codebook.Size(); ++i) {
      if (stage > 0 && laterStages == IndexLimit::kSevenBitSet && ToSevenBitIndex(i) < 0) continue;
      const float energy = filtered.energy[i];
      const float cross = Dot(remaining, filtered.vectors[i], length);
      // Most candidates fall short of the list: tell without dividing.
      if (listed == kShortList && (stage == 0 && cross < 0 ? -cross * cross : cross * cross) <=
                                      shortScore[listed - 1] * energy)
        continue;
      float score = energy > 1e-6f ? cross * cross / energy : 0.0f;
      if (stage == 0 && cross < 0) score = -score;
      if (listed == kShortList && score <= shortScore[listed - 1]) continue;
      int at = listed < kShortList ? listed++ : kShortList - 1;
      while (at > 0 && shortScore[at - 1] < score) {
        shortList[at] = shortList[at - 1];
        shortScore[at] = shortScore[at - 1];
        shortCross[at] = shortCross[at - 1];
        --at;
      }
      shortList[at] = i;
      shortScore[at] = score;
      shortCross[at] = cross;
    }
    float bestCost = std::numeric_limits<float>::max();
    int bestIndex = 0, bestGain = stage == 0 ? 0 : Nearest(table, tableSize, 0.0f);
    for (int c = 0; c < listed; ++c) {
      const int i = shortList[c];
      const float cross = shortCross[c];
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
