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
  // The excitation of three stages.
  void Construct(const int* index, const int* gainIndex, float* out) const;

 private:
  void SectionVector(const float* memory, int index, float* out) const;

  float plain_[kCodebookMemory];
  float filtered_[kCodebookMemory];
  int memoryLength_;
  int length_;
  int sectionSize_;
};

}  // namespace tavrin::webrtc::ilbc
