// Analysis by synthesis over the adaptive codebook: three stages, each
// choosing the vector and quantised gain that most lower the error left by
// the stages before, measured after the block's synthesis filter (zero
// state), which weights the error as the listener hears it.
#pragma once

#include "engine/ilbc_codebook.h"

namespace tavrin::webrtc::ilbc {

struct BlockChoice {
  int index[kStages] = {};
  int gain[kStages] = {};
};

// Which codebook entries a stage may use.
enum class IndexLimit {
  kAll,          // every entry of the codebook
  kSevenBitSet,  // stages two and three of the first coded sub-block
};

// Chooses the three stages for `target` (the block's residual, in the
// codebook's time direction) with synthesis filter `a`; writes the excitation
// a decoder will build to `decoded`.
BlockChoice SearchCodebook(const Codebook& codebook, const float* target, const float* a,
                           IndexLimit laterStages, float* decoded);

}  // namespace tavrin::webrtc::ilbc
