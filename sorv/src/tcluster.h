// tcluster.h: the time level of the card: one T-cluster per month on the
// TCT chain, its descriptor (TCD), and one TIE per recorded hour.
#ifndef SORV_SRC_TCLUSTER_H_
#define SORV_SRC_TCLUSTER_H_

#include <cstdint>

#include "sorv.h"

namespace tavrin {

// Month key and hour slot of a time.
struct SorvSlot {
  uint8_t year;   // calendar year - 1970 (mod 256)
  uint8_t month;  // 1..12
  uint32_t slot;  // (day - 1) * 24 + hour
};

bool SorvTCDRead(uint32_t t, SorvTCD_t* out);
bool SorvTCDWrite(uint32_t t, const SorvTCD_t& tcd);
bool SorvTCDInit(uint32_t t, SorvTime_t time, uint32_t slot, SorvTCD_t* out);
// The hour range of a TCD lies in 0..743 with [0] <= [1].
bool SorvTCDRangeValid(const SorvTCD_t& tcd);
// A TIE that belongs to the TCD and points at a cluster.
bool SorvTIEValid(const SorvTIE_t& tie, const SorvTCD_t& tcd);

bool SorvTIERead(uint32_t t, uint32_t slot, SorvTIE_t* out);
bool SorvTIEWrite(uint32_t t, uint32_t slot, const SorvTIE_t& tie);
// Last T-cluster of the TCT, or -1.
int64_t SorvTClusterLast();

bool SorvTimeToSlot(SorvTime_t time, SorvSlot* out);
bool SorvSlotToTime(uint8_t year, uint8_t month, uint32_t slot, SorvTime_t* out);

// Where an hour lies.
struct SorvHourPos {
  int64_t tCluster = -1;
  SorvTCD_t tcd{};
  int64_t slot = -1;
  SorvTIE_t tie{};
};
// direction 0: the hour at or before time; 1: at or after it.
bool SorvTIEFind(SorvTime_t time, int direction, SorvHourPos* out);
// The next (1) or previous (0) hour with a valid TIE, across months.
bool SorvTIEStep(SorvHourPos* pos, int direction);
// Start time of a month's first segment: 0, -1 (none) or -11 (read error).
int SorvTClusterFirstTime(uint32_t t, SorvTime_t* out);

bool SorvTIERecycleOnly(uint32_t t, uint32_t slot, const SorvTIE_t* tie, bool erase, bool flush);
bool SorvTCDRecycleOnly(uint32_t t, const SorvTCD_t* tcd, bool erase, bool flush);
bool SorvTCDUpdateTIERange(uint32_t t, SorvTCD_t* tcd, uint32_t removedSlot, int direction);
bool SorvTClusterRecycle(uint32_t t, const SorvTCD_t* tcd, bool flush);
// Makes the TCT head's successor the head: table first, then the header.
bool SorvTCTHeadHandOver(uint32_t oldHead, uint32_t newHead);

}  // namespace tavrin

#endif  // SORV_SRC_TCLUSTER_H_
