// One pass over a frame's bytes finds everything converting it needs: its
// start codes, chained as FindAnnexBStartCode finds them one after another
// from the frame's first byte, and the devices' lost-picture markers
// (68 AE 40 FF). The pass looks at 32 or 16 bytes at a time (as the
// processor allows) for the two byte pairs either begins with, 00 00 and
// 68 AE, which compressed data holds few of, so a frame is crossed at
// several times the speed of the copy that brought it in. (A 64-byte step
// with AVX-512, faster over bytes long in the cache, made the export slower
// over bytes the kernel had just copied into the read buffer.)
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "sdk/codec/annexb.h"

namespace tavrin {

struct FrameScan {
  std::vector<StartCode> codes;  // in order, none overlapping
  std::vector<size_t> markers;   // offsets of lost-picture markers

  // Offset of the first four-byte start code (where a µ-law frame's video
  // begins), or -1.
  long FirstFourByteCode() const;
  // Markers at or after `from`.
  int MarkersFrom(size_t from) const;
  // Index of the first code at or after `from` (codes.size() when none).
  size_t FirstCodeFrom(size_t from) const;
};

// The widest vector instructions a scan may use (where the processor has
// them); every width finds the same.
enum class ScanVectors { kNone, kSse2, kAvx2 };
bool ScanVectorsAvailable(ScanVectors widest);

// Scans data[0, len) into *out (its vectors reused).
void ScanFrame(const uint8_t* data, size_t len, FrameScan* out, ScanVectors widest = ScanVectors::kAvx2);

}  // namespace tavrin
