// The parameters of one iLBC frame and their packing into 38 or 50 bytes
// (RFC 3951): every parameter is split into up to three parts by bit
// significance; all first parts are written in parameter order, then all
// second parts, then all third parts, most significant bit first, and the
// frame ends with a zero bit (a one marks an empty frame).
#pragma once

#include <cstdint>

#include "engine/ilbc_constants.h"

namespace tavrin::webrtc::ilbc {

struct FrameParameters {
  int lsf[2 * kLsfSplits] = {};  // split indices, one or two LSF vectors
  int start = 1;                 // the state region is sub-blocks start-1 and start
  int stateFirst = 1;            // 1: scalar part at the region's start, adaptive part after
  int scaleIndex = 0;            // the state's maximum magnitude
  int state[kMaxStateShortLength] = {};
  int extraIndex[kStages] = {};  // the adaptive part of the state region
  int extraGain[kStages] = {};
  // Sub-blocks outside the state region, in coding order. The first
  // sub-block's stages two and three carry 7-bit indices (see
  // ToSevenBitIndex).
  int index[kMaxCodedSubblocks][kStages] = {};
  int gain[kMaxCodedSubblocks][kStages] = {};
};

// Writes `mode`'s frame of LayoutOf(mode).frameBytes bytes to `out`.
void PackFrame(Mode mode, const FrameParameters& params, uint8_t* out);
// The inverse, for tests; false when the frame is marked empty.
bool UnpackFrame(Mode mode, const uint8_t* in, FrameParameters* params);

// Stages two and three of the first coded sub-block can only use the
// codebook entries below 44, 108 to 171 and 236 to 255; they are sent as 7
// bits. -1 for an entry outside that set.
int ToSevenBitIndex(int index);
int FromSevenBitIndex(int sent);

}  // namespace tavrin::webrtc::ilbc
