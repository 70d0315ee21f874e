/*
 * Encodes an LSF vector by cutting it into consecutive pieces of kLsfSplitDims entries and
 * choosing, for each piece, the codebook row with the smallest squared distance. Decoding reads
 * the same rows back. The tables of all splits lie end to end in kLsfCodebook, which SplitTable
 * walks to find where each split begins.
 */
#include "engine/ilbc_lsf_quantiser.h"

#include <limits>

namespace tavrin::webrtc::ilbc {
namespace {

const float* SplitTable(int split) {
  int offset = 0;
  // A split's table starts after all earlier tables, each of them dims times entries floats long.
  for (int s = 0; s < split; ++s) offset += kLsfSplitDims[s] * kLsfSplitSizes[s];
  return kLsfCodebook + offset;
}

}  // namespace

void QuantiseLsf(const float* lsf, int* indices, float* quantised) {
  int first = 0;
  for (int s = 0; s < kLsfSplits; ++s) {
    const int dim = kLsfSplitDims[s];
    const float* table = SplitTable(s);
    float best = std::numeric_limits<float>::max();
    for (int e = 0; e < kLsfSplitSizes[s]; ++e) {
      float d = 0;
      for (int k = 0; k < dim; ++k) {
        const float diff = lsf[first + k] - table[e * dim + k];
        d += diff * diff;
      }
      // The comparison is strict, so on a tie the earlier entry keeps the index.
      if (d < best) {
        best = d;
        indices[s] = e;
      }
    }
    // The vector written here is the same one DequantiseLsf rebuilds from the indices.
    for (int k = 0; k < dim; ++k) quantised[first + k] = table[indices[s] * dim + k];
    first += dim;
  }
}

void DequantiseLsf(const int* indices, float* lsf) {
  int first = 0;
  for (int s = 0; s < kLsfSplits; ++s) {
    const int dim = kLsfSplitDims[s];
    for (int k = 0; k < dim; ++k) lsf[first + k] = SplitTable(s)[indices[s] * dim + k];
    first += dim;
  }
}

}  // namespace tavrin::webrtc::ilbc
