// The walk over the data chunks of a working recording (avi_format.h), as
// the recovery of left-over recordings (avi_recovery.h) finishes it from
// them. The file is outside input: every size and offset is bounded by the
// file's length before use, and nothing is read past it.
//
// From the first data chunk on, a chunk is taken while its id is a data
// chunk's ("<two digits>dc", "db" or "wb") and it ends within the file; a
// JUNK chunk that ends within the file (laid over damaged bytes by an
// earlier recovery) is passed over. The walk ends at the file's end (in a
// chunk cut short by it, or with fewer bytes left than a chunk header), at
// an index ("idx1" reaching the file's end: what a cut recovery appended),
// or where the index would take the file past what 32-bit sizes describe.
//
// Anything else is damage: zeros or a torn block where a chunk header
// should be, a damaged label, or a size running past the file's end before
// whole chunks. The walk then looks past it for the next whole chunk (see
// avi_chunk_walk.cc for what passes for one), notes the damaged stretch up
// to it and goes on from there. A stretch is at least a chunk header long,
// so a JUNK header can cover it without touching the chunk after it.
// Damage right after a chunk may also be where a chunk whose size grew
// (but stays within the file) ends: the search then begins inside that
// chunk, and when a whole chunk begins there, that chunk's header is the
// damage and it is not taken, so the chunks it reached over are.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "sdk/media/avi_format.h"
#include "sdk/media/avi_header_block.h"

namespace tavrin {

// Damaged bytes [from, to): `from` where a chunk header should have been,
// `to` the whole chunk after them.
struct AviDamagedStretch {
  uint64_t from = 0;
  uint64_t to = 0;
};

struct AviChunkWalk {
  enum class End {
    kFileEnd,           // walked to the end (perhaps a chunk cut short by it)
    kIndex,             // an index appended after the chunks
    kSizeLimit,         // the next chunk would take the file past 32-bit sizes
    kDamageToFileEnd,   // damage with nothing that could be a chunk after it
    kUnsure,            // damage with something after it that may be a chunk
                        // but could not be confirmed (or the search's bound)
  };
  uint64_t end = kAviDataOffset;  // past the last whole chunk
  uint32_t video = 0;
  uint32_t audio = 0;
  std::vector<AviDamagedStretch> damaged;  // in file order, all before `end`
  End endedAt = End::kFileEnd;
  uint64_t endedAtOffset = kAviDataOffset;  // where the walk stopped
};

// Sees each whole data chunk in file order: its id, the file offset of its
// header, and its data size (unpadded).
using AviChunkVisitor = std::function<void(uint32_t id, uint64_t at, uint32_t size)>;

// Walks the chunks of the `fileSize` bytes of `fd` after the headers
// `headers` (parsed from them). False when a read failed (errno set).
bool WalkAviChunks(int fd, uint64_t fileSize, const AviHeaderBlock& headers, const AviChunkVisitor& visit,
                   AviChunkWalk* out);

// Whether `id` is a picture's chunk ("<two digits>dc" or "db").
bool IsAviVideoChunkId(uint32_t id);

}  // namespace tavrin
