// Checks of a working recording's fixed header block (avi_format.h, the
// first kAviDataOffset bytes), for the recovery of left-over recordings.
// The bytes are outside input: nothing is read past the block.
#pragma once

#include <cstdint>
#include <vector>

#include "sdk/media/avi_format.h"

namespace tavrin {

// Where the fixed layout puts what the writer fills in when it finishes.
inline constexpr uint64_t kAviRiffSizeAt = 4;
inline constexpr uint64_t kAviTotalFramesAt = 32 + 16;

// What the headers say and where the finish's fields are.
struct AviHeaderBlock {
  uint32_t microsPerFrame = 0;
  // The type (kVids, kAuds, ...) of each stream list, in order: a data
  // chunk's two digits are the number of its stream here.
  std::vector<uint32_t> streamTypes;
  std::vector<uint64_t> videoLengthAt;
  std::vector<uint64_t> audioLengthAt;
};

// The whole block (kAviDataOffset bytes), checked field by field.
bool ParseAviHeaderBlock(const uint8_t* block, AviHeaderBlock* out);

// Whether the `n` bytes (at most kAviDataOffset) are the start of a header
// block as the writer writes it before any chunk: the fixed FourCCs and
// sizes, each stream list led by its stream header, zeros in the JUNK
// chunk, and 0 in the RIFF and movi sizes, which the writer fills in only
// when it finishes. What a writer stopped while writing its headers leaves.
bool IsWriterHeaderStart(const uint8_t* bytes, uint64_t n);

}  // namespace tavrin
