// open_segments.h: finding the segments a cut left open. Besides the last
// slots of the card's last hour, each channel's newest segment is looked
// up hour by hour backwards, since a channel may still be writing into an
// earlier hour while others have moved on.
#ifndef SORV_SRC_OPEN_SEGMENTS_H_
#define SORV_SRC_OPEN_SEGMENTS_H_

#include <cstdint>
#include <vector>

#include "tcluster.h"

namespace tavrin {

struct SorvOpenSeg {
  uint32_t i;  // index cluster
  uint32_t j;  // SIE slot
};

// Slots looked at at the end of the last index cluster.
inline constexpr uint32_t kLastSlotsLooked = 32;

// Appends every open segment (SIE magic, the ICD's flag, overFlag 0) among
// the last 32 slots of lastI (the last index cluster of the hour at last)
// and the newest segment of each channel and data type. False when a record
// could not be read.
bool SorvOpenSegmentsFind(const SorvHourPos& last, uint32_t lastI, std::vector<SorvOpenSeg>* out);

}  // namespace tavrin

#endif  // SORV_SRC_OPEN_SEGMENTS_H_
