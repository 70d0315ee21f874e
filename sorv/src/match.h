// match.h: validation of frames, pictures and search conditions, the
// matching rules of read handles, and the segment report built from an SIE.
#ifndef SORV_SRC_MATCH_H_
#define SORV_SRC_MATCH_H_

#include <cstdint>

#include "sorv.h"

namespace tavrin {

inline constexpr uint32_t kLockBit = 0x80000000u;

bool SorvFrameTypeValid(uint8_t type);
bool SorvAttrValid(uint32_t attr, uint8_t dataType);
// A frame for SorvWrite, a picture for SorvWritePic (logged when refused).
bool SorvFrameValid(const SorvFrameHead_t& head);
bool SorvPicValid(const SorvFrameHead_t& head);
bool SorvCondValid(const SorvSearchCond_t& cond);

// An attribute word of a data cluster, frame or read passes the mask.
inline bool SorvAttrPass(const SorvSearchCond_t& c, uint32_t attr) {
  return (c.scDataAttr & attr) != 0 || c.scDataAttr == kLockBit;
}
inline bool SorvChanIn(const SorvSearchCond_t& c, uint32_t chan) {
  return chan < 32 && (c.scChanMask & (1u << chan)) != 0;
}
inline bool SorvOverlap(const SorvTRange_t& a, const SorvTRange_t& b) {
  return a.start <= b.end && b.start <= a.end;
}
bool SorvSIEMatch(const SorvSearchCond_t& c, const SorvSIE_t& sie);
bool SorvDCDMatch(const SorvSearchCond_t& c, const SorvDCD_t& dcd);

// The segment report of an SIE at a position; the mark is bytes 48..55.
void SorvSegmentInfoFill(const SorvSIE_t& sie, const SorvSegmentPos_t& pos, SorvSegmentInfo_t* out);
uint64_t SorvSIEMarkGet(const SorvSIE_t& sie);
void SorvSIEMarkSet(SorvSIE_t* sie, uint64_t mark);

}  // namespace tavrin

#endif  // SORV_SRC_MATCH_H_
