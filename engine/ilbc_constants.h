// The fixed numbers of the iLBC bit stream (RFC 3951) that the encoder must
// share with every decoder: frame layout per mode, codebook geometry and the
// quantisation tables. The tables are data of the standard.
#pragma once

#include <cstddef>

namespace tavrin::webrtc::ilbc {

inline constexpr int kLpcOrder = 10;
inline constexpr int kSubblockLength = 40;
inline constexpr int kStateLength = 80;  // two sub-blocks hold the start state
inline constexpr int kStages = 3;        // codebook stages per block
inline constexpr int kCodebookMemory = 147;
inline constexpr int kExtraCodebookMemory = 85;  // for the part of the state region coded adaptively
inline constexpr int kCodebookFilterLength = 8;
inline constexpr int kLsfSplits = 3;
inline constexpr int kMaxSubblocks = 6;
inline constexpr int kMaxCodedSubblocks = 4;
inline constexpr int kMaxFrameSamples = 240;
inline constexpr int kMaxStateShortLength = 58;
inline constexpr size_t kMaxFrameBytes = 50;

enum class Mode { k20Ms, k30Ms };

struct ModeLayout {
  int frameSamples;      // 160 or 240
  int subblocks;         // 4 or 6
  int codedSubblocks;    // sub-blocks outside the state region: 2 or 4
  int lsfSets;           // 1 or 2 quantised LSF vectors per frame
  int stateShortLength;  // scalar-quantised samples of the state region: 57 or 58
  size_t frameBytes;     // 38 or 50
};
const ModeLayout& LayoutOf(Mode mode);

// Split vector quantiser of the LSFs (radians): three splits of 3, 3 and 4
// coefficients with 64, 128 and 128 entries, stored one split after another.
inline constexpr int kLsfSplitDims[kLsfSplits] = {3, 3, 4};
inline constexpr int kLsfSplitSizes[kLsfSplits] = {64, 128, 128};
inline constexpr int kLsfSplitBits[kLsfSplits] = {6, 7, 7};
extern const float kLsfCodebook[64 * 3 + 128 * 3 + 128 * 4];
// The LSFs a decoder starts from, before its first frame.
extern const float kLsfMean[kLpcOrder];
// LSF interpolation per sub-block: weight of the earlier vector.
extern const float kLsfWeights20Ms[4];
extern const float kLsfWeights30Ms[6];

// Codebook gains: stage one 5 bits (absolute), stage two 4 bits and stage
// three 3 bits (relative to the previous stage's magnitude, at least 0.1).
extern const float kGainStage1[32];
extern const float kGainStage2[16];
extern const float kGainStage3[8];
// Start state: log10 of the maximum magnitude (6 bits) and 3-bit samples.
extern const float kStateScaleLog10[64];
extern const float kStateSamples[8];
// The filter that builds the second half of every codebook.
extern const float kCodebookFilter[kCodebookFilterLength];

}  // namespace tavrin::webrtc::ilbc
