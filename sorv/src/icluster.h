// icluster.h: the segment level of the card: ICT chains of I-clusters under
// each hour, their descriptors (ICD) and one SIE slot per segment.
#ifndef SORV_SRC_ICLUSTER_H_
#define SORV_SRC_ICLUSTER_H_

#include <cstdint>

#include "sorv.h"

namespace tavrin {

bool SorvICDRead(uint32_t i, SorvICD_t* out);
bool SorvICDWrite(uint32_t i, const SorvICD_t& icd);
bool SorvICDInit(uint32_t i, SorvICD_t* out);
// SIE slots usable in an I-cluster: secPerCluster - 1.
uint32_t SorvSIESlots();
bool SorvSIERead(uint32_t i, uint32_t slot, SorvSIE_t* out);
bool SorvSIEWrite(uint32_t i, uint32_t slot, const SorvSIE_t& sie);
// How many SIE writes were attempted so far: a reader's remembered position
// among the segments holds only while this stays the same.
uint64_t SorvSIEWriteCount();
int64_t SorvIClusterFirst(uint32_t i);
// Hands out the next slot in the last I-cluster of an hour's chain (*i,
// *icd in and out; a full cluster moves on to a new one). Slot or -1.
int64_t SorvSIEAlloc(uint32_t* i, SorvICD_t* icd);
bool SorvSIERecycle(uint32_t t, SorvTCD_t* tcd, uint32_t hourSlot, SorvTIE_t* tie, uint32_t i, SorvICD_t* icd,
                    uint32_t sieSlot, const SorvSIE_t& sie, bool erase);
bool SorvIClusterRecycle(uint32_t t, SorvTCD_t* tcd, uint32_t hourSlot, SorvTIE_t* tie, uint32_t i);
bool SorvSIERecycleOnly(uint32_t i, uint32_t slot, const SorvSIE_t* sie, bool erase, bool flush);
bool SorvICDRecycleOnly(uint32_t i, const SorvICD_t* icd, bool erase, bool flush);

}  // namespace tavrin

#endif  // SORV_SRC_ICLUSTER_H_
