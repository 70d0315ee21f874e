// The adaptive codebook of iLBC (RFC 3951): vectors cut from the memory of
// decoded excitation, lags shorter than the vector repeated with a short
// cross-fade (40-sample vectors only), and the same again from the memory
// passed through a fixed 8-tap filter. A block's excitation is the sum of
// three gain-scaled vectors; this file builds them exactly as a decoder does.
#pragma once

#include "engine/ilbc_constants.h"

namespace tavrin::webrtc::ilbc {

// Vectors of one section (plain or filtered) for memory `memoryLength` and
// vectors of `length` samples.
int CodebookSectionSize(int memoryLength, int length);

// Decoded gains of the three stages from their indices.
void DequantiseGains(const int* gainIndex, float* gains);

// The codebook of one memory: its plain and filtered copies, from which
// every vector is cut.
class Codebook {
 public:
  // `memory` holds `memoryLength` samples, the most recent last.
  Codebook(const float* memory, int memoryLength, int vectorLength);
  int Size() const { return 2 * sectionSize_; }
  int VectorLength() const { return length_; }
  // Vector `index` (0 <= index < Size()).
  void Vector(int index, float* out) const;
  // Whether vector `index` is vector index-1 moved one sample later with one
  // new sample in front (consecutive cuts of the same memory).
  bool IsShiftOfPrevious(int index) const {
    const int inSection = index % sectionSize_;
    return inSection > 0 && inSection < memoryLength_ - length_ + 1;
  }
  // The excitation of three stages.
  void Construct(const int* index, const int* gainIndex, float* out) const;

  int SectionSize() const { return sectionSize_; }
  int MemoryLength() const { return memoryLength_; }
  // The memory of the plain (0) or filtered (1) section.
  const float* SectionMemory(int section) const { return section == 0 ? plain_ : filtered_; }
  // Vector `index` of a section, cut as from `memory` (MemoryLength()
  // samples) instead of the section's own.
  void SectionVector(const float* memory, int index, float* out) const;

 private:

  float plain_[kCodebookMemory];
  float filtered_[kCodebookMemory];
  int memoryLength_;
  int length_;
  int sectionSize_;
};

}  // namespace tavrin::webrtc::ilbc
