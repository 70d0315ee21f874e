/*
 * Builds iLBC adaptive codebook vectors from a memory of excitation. The constructor keeps a plain
 * copy and a filtered copy of the memory. Vector chooses the section from the index, and
 * SectionVector cuts either a straight slice or, for the extra entries of full sub-block vectors,
 * a short lag repeated with a cross-fade. Construct dequantises the three gains and sums the three
 * scaled vectors.
 */
#include "engine/ilbc_codebook.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace tavrin::webrtc::ilbc {
namespace {

// The number of samples over which a repeated lag fades into its copy; with steps of 0.2 the
// weights run 0, 0.2, 0.4, 0.6 and 0.8.
constexpr int kCrossFade = 5;
constexpr float kMinRelativeScale = 0.1f;

}  // namespace

int CodebookSectionSize(int memoryLength, int length) {
  const int plainCuts = memoryLength - length + 1;
  // Only full sub-block vectors get length/2 repeated-lag entries: a memory of 100 with a length
  // of 40 gives 61 + 20 = 81.
  return length == kSubblockLength ? plainCuts + length / 2 : plainCuts;
}

void DequantiseGains(const int* gainIndex, float* gains) {
  gains[0] = kGainStage1[gainIndex[0]];
  // Later stages scale relative to the previous gain's magnitude, floored at 0.1 so that a tiny
  // earlier gain still leaves them some range.
  gains[1] = std::max(std::fabs(gains[0]), kMinRelativeScale) * kGainStage2[gainIndex[1]];
  gains[2] = std::max(std::fabs(gains[1]), kMinRelativeScale) * kGainStage3[gainIndex[2]];
}

Codebook::Codebook(const float* memory, int memoryLength, int vectorLength)
    : memoryLength_(memoryLength),
      length_(vectorLength),
      sectionSize_(CodebookSectionSize(memoryLength, vectorLength)) {
  std::memcpy(plain_, memory, sizeof(float) * memoryLength);
  // Filtered copy: centred 8-tap filter, zeros outside the memory.
  constexpr int kLead = kCodebookFilterLength / 2;  // taps after the sample
  for (int n = 0; n < memoryLength; ++n) {
    float sum = 0;
    for (int j = 0; j < kCodebookFilterLength; ++j) {
      // Tap j reads sample n + kLead - j, so the early taps look ahead of n and the later ones
      // behind it.
      const int at = n + kLead - j;
      if (at >= 0 && at < memoryLength) sum += memory[at] * kCodebookFilter[j];
    }
    filtered_[n] = sum;
  }
}

void Codebook::SectionVector(const float* memory, int index, float* out) const {
  const int plainCuts = memoryLength_ - length_ + 1;
  if (index < plainCuts) {
    // Index 0 is the most recent length_ samples, and each higher index starts one sample earlier.
    std::memcpy(out, memory + memoryLength_ - length_ - index, sizeof(float) * length_);
    return;
  }
  // A lag shorter than the vector: its last `lag` samples, then repeated,
  // cross-fading into the repetition over the samples before the seam.
  const int lag = length_ / 2 + (index - plainCuts);
  const float* recent = memory + memoryLength_ - lag;
  const float* older = memory + memoryLength_ - 2 * lag;
  // older is recent moved back by lag, so for j >= lag, older[j] reads the same samples as
  // recent[j - lag].
  for (int j = 0; j < lag - kCrossFade; ++j) out[j] = recent[j];
  for (int j = lag - kCrossFade, step = 0; j < lag; ++j, ++step) {
    const float alpha = 0.2f * float(step);
    out[j] = (1 - alpha) * recent[j] + alpha * older[j];
  }
  for (int j = lag; j < length_; ++j) out[j] = older[j];
}

void Codebook::Vector(int index, float* out) const {
  // Indices below sectionSize_ cut from the plain memory; the rest cut from the filtered memory at
  // the same offset within its section.
  if (index < sectionSize_)
    SectionVector(plain_, index, out);
  else
    SectionVector(filtered_, index - sectionSize_, out);
}

void Codebook::Construct(const int* index, const int* gainIndex, float* out) const {
  float gains[kStages];
  DequantiseGains(gainIndex, gains);
  float vec[kSubblockLength];
  // out is cleared over length_ samples first because each stage adds into it.
  std::fill(out, out + length_, 0.0f);
  for (int s = 0; s < kStages; ++s) {
    Vector(index[s], vec);
    for (int j = 0; j < length_; ++j) out[j] += gains[s] * vec[j];
  }
}

}  // namespace tavrin::webrtc::ilbc
