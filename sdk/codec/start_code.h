// Annex-B start codes: finding the four-byte 00 00 00 01 and cutting an
// encoded buffer into its NAL units for the packetizer. Both the encoder's
// output and the AVI reader's chunks are cut here.
#pragma once

#include <cstddef>
#include <cstdint>

#include "engine/fragmentation_header.h"

namespace tavrin::webrtc {

// Offset of the first 00 00 00 01 that begins before the last four bytes of
// `data`, or -1. Three-byte start codes are not found.
int32_t FindStartCode(const uint8_t* data, uint32_t length);

// The most NAL units one buffer is cut into: every slice of a picture at the
// largest height played (4096, one slice per 16-row macroblock row: 256)
// plus the units that may lead it (SPS, PPS, SEI) and a few spare. The AVI
// writer keeps a picture in one chunk up to this many units, so a picture
// read back is one frame.
inline constexpr int kMaxStartCodeFragments = 264;

// One fragment per four-byte start code (up to kMaxStartCodeFragments):
// offset just past the start code, length up to the next start code or the
// end; time difference and payload type 0. Returns the number of fragments,
// 0 when there is no start code (the header is then left empty).
int FragmentAtStartCodes(const uint8_t* data, size_t length, RTPFragmentationHeader* header);

}  // namespace tavrin::webrtc
