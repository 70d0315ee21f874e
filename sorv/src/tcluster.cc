// tcluster.cc: T-cluster descriptors, the TIE window, hour lookup and
// stepping, and removal of hours and months.
#include "tcluster.h"

#include <cstring>

#include "cat.h"
#include "disk_format.h"
#include "icluster.h"
#include "sorv_log.h"
#include "sorv_time.h"
#include "work.h"

namespace tavrin {

namespace {

constexpr const char* kFile = "SorvTCluster";

// The TCD lives in the last sector of cluster t, found as the start of cluster t+1 minus one
// sector. With 745-sector clusters that is sector 744, just after hour slots 0..743, as the
// SmallestClusterUsesEverySector test checks on the card bytes.
uint64_t TcdAddr(SorvWork_t* wk, uint32_t t) { return SorvClusterAddr(wk, t + 1) - kSectorSize; }

// Loads the TIE window holding the slot; returns the slot's bytes or null.
const uint8_t* TieWindow(SorvWork_t* wk, uint32_t t, uint32_t slot) {
  // A zero-slot window, or a buffer whose size disagrees with the slot count, makes every TIE read
  // fail. SorvCacheSet leaves that mismatch behind when an allocation fails: the buffer is emptied
  // but the old count is kept.
  if (wk->wkTITCacheNum == 0 || wk->wkTITCachePtr.size() != uint64_t{wk->wkTITCacheNum} * kSectorSize)
    return nullptr;
  // The window index picks which run of wkTITCacheNum slots is cached. With a 32-slot window, slot
  // 743 is in window 23, which covers slots 736..767.
  const int64_t w = slot / wk->wkTITCacheNum;
  if (wk->wkTITCacheTCluster != t || wk->wkTITCacheIdx != w) {
    // Only the sectors that lie inside the cluster are read.
    const uint64_t first = uint64_t(w) * wk->wkTITCacheNum;
    // The count is clamped to the sectors left in the cluster. In the 32-slot example with 745
    // sectors per cluster, window 23 starts at 736, so only 745 - 736 = 9 sectors are read.
    const uint64_t count = std::min<uint64_t>(wk->wkTITCacheNum, wk->wkSecPerCluster - first);
    // The buffer is zeroed first, so slots past the cluster end read as all zero. They then carry
    // no TIE magic and never pass SorvTIEValid.
    std::memset(wk->wkTITCachePtr.data(), 0, wk->wkTITCachePtr.size());
    if (!SorvRead(SorvClusterAddr(wk, t) + first * kSectorSize, wk->wkTITCachePtr.data(), count * kSectorSize)) {
      // Forgetting the window after a failed read keeps a partly filled buffer from being served
      // later as a cached hit.
      wk->wkTITCacheTCluster = -1;
      wk->wkTITCacheIdx = -1;
      return nullptr;
    }
    wk->wkTITCacheTCluster = t;
    wk->wkTITCacheIdx = w;
  }
  // The slot's sector within the window is slot % wkTITCacheNum. In the example, 743 % 32 = 7.
  return wk->wkTITCachePtr.data() + uint64_t{slot % wk->wkTITCacheNum} * kSectorSize;
}

// Years are compared first and months only within the same year. So (46, 12) comes before (47, 1).
bool MonthBefore(uint8_t y1, uint8_t m1, uint8_t y2, uint8_t m2) {
  return y1 != y2 ? y1 < y2 : m1 < m2;
}

// Reads a TCD that must have the magic and a sound hour range.
bool ReadGoodTcd(SorvWork_t* wk, int64_t t, SorvTCD_t* tcd) {
  // A negative t, as returned by the chain walkers, is rejected before the cast to uint32_t.
  // Checking the magic and the range here bounds every later loop over tcdTIERange.
  return t >= 0 && SorvIsCluster(wk, static_cast<uint32_t>(t)) && SorvTCDRead(static_cast<uint32_t>(t), tcd) &&
         tcd->tcdMagic == kTcdMagic && SorvTCDRangeValid(*tcd);
}

}  // namespace

// The sector bytes are decoded with no magic check. Callers such as ReadGoodTcd and
// SorvTClusterFirstTime judge validity themselves.
bool SorvTCDRead(uint32_t t, SorvTCD_t* out) {
  SorvWork_t* wk = SorvWorkGet();
  if (!wk || !out || !SorvIsCluster(wk, t)) return false;
  uint8_t b[sizeof(SorvTCD_t)];
  if (!SorvRead(TcdAddr(wk, t), b, sizeof b)) return false;
  Decode(b, out);
  return true;
}

bool SorvTCDWrite(uint32_t t, const SorvTCD_t& tcd) {
  SorvWork_t* wk = SorvWorkGet();
  if (!wk || !SorvIsCluster(wk, t)) return false;
  uint8_t b[sizeof(SorvTCD_t)];
  Encode(tcd, b);
  return SorvWrite(TcdAddr(wk, t), b, sizeof b);
}

// A new month starts with the one-slot range [slot, slot]. It also copies the cluster's current
// table links (prev, next) into tcdCAE. The DescriptorOnTheCard test sees kCaeTctHead there for
// the head cluster.
bool SorvTCDInit(uint32_t t, SorvTime_t time, uint32_t slot, SorvTCD_t* out) {
  SorvSlot s;
  SorvCAE_t cae;
  if (slot >= kTieSlots || !SorvTimeToSlot(time, &s) || !SorvCAERead(t, &cae)) return false;
  SorvTCD_t tcd{};
  tcd.tcdMagic = kTcdMagic;
  // The flag is a fresh tick stamp. Every TIE of this month must carry the same value to pass
  // SorvTIEValid, so TIE sectors left in the cluster with another flag do not count as hours.
  tcd.tcdFlag = SorvTickUs();
  tcd.tcdYear = s.year;
  tcd.tcdMonth = s.month;
  tcd.tcdTIERange[0] = tcd.tcdTIERange[1] = slot;
  tcd.tcdCAE[0] = cae.caePrev;
  tcd.tcdCAE[1] = cae.caeNext;
  if (!SorvTCDWrite(t, tcd)) return false;
  if (out) *out = tcd;
  return true;
}

bool SorvTCDRangeValid(const SorvTCD_t& tcd) {
  return tcd.tcdTIERange[0] <= tcd.tcdTIERange[1] && tcd.tcdTIERange[1] < kTieSlots;
}

bool SorvTIEValid(const SorvTIE_t& tie, const SorvTCD_t& tcd) {
  // The TIE must carry the TIE magic and this TCD's flag, and point at a cluster number.
  return tie.tieMagic == kTieMagic && tie.tieFlag == tcd.tcdFlag && SorvIsCluster(SorvWorkGet(), tie.tieICTFCluster);
}

bool SorvTIERead(uint32_t t, uint32_t slot, SorvTIE_t* out) {
  SorvWork_t* wk = SorvWorkGet();
  if (!wk || !out || !SorvIsCluster(wk, t) || slot >= kTieSlots) return false;
  // The TIT window is shared, so the lock is held across both loading it and decoding from it.
  SorvLock lock(&wk->wkTITCacheMutex);
  const uint8_t* p = TieWindow(wk, t, slot);
  if (!p) return false;
  Decode(p, out);
  return true;
}

bool SorvTIEWrite(uint32_t t, uint32_t slot, const SorvTIE_t& tie) {
  SorvWork_t* wk = SorvWorkGet();
  if (!wk || !SorvIsCluster(wk, t) || slot >= kTieSlots) return false;
  uint8_t b[sizeof(SorvTIE_t)];
  Encode(tie, b);
  SorvLock lock(&wk->wkTITCacheMutex);
  // Only sizeof(SorvTIE_t) bytes of the slot's sector are written, straight to the card. On
  // failure the cached window is left untouched.
  if (!SorvWrite(SorvClusterAddr(wk, t) + uint64_t{slot} * kSectorSize, b, sizeof b)) return false;
  // The cached copy is patched after the card write so later reads agree with the card. If the
  // slot's window was not current, TieWindow loads it (already holding the new bytes) and the copy
  // is a no-op. The const_cast is needed because TieWindow hands out a const pointer into the
  // mutable buffer.
  if (const uint8_t* p = TieWindow(wk, t, slot)) std::memcpy(const_cast<uint8_t*>(p), b, sizeof b);
  return true;
}

int64_t SorvTClusterLast() {
  SorvWork_t* wk = SorvWorkGet();
  if (!wk) return -1;
  return SorvChainLast(wk->wkTCTFCluster);
}

// The year is stored as year - 1970 in a byte, and the slot is the hour of the month. For example,
// 2016-03-01 10:00 gives year 46, month 3, slot 10. Day 31 hour 23 gives slot 30 * 24 + 23 = 743,
// the largest slot.
bool SorvTimeToSlot(SorvTime_t time, SorvSlot* out) {
  SorvCalendar_t cal;
  if (SorvMKUSTime(time, &cal) != 0) return false;
  out->year = static_cast<uint8_t>(cal.year - 1970);
  out->month = cal.month;
  out->slot = (cal.day - 1u) * 24u + cal.hour;
  return true;
}

// This is the inverse of SorvTimeToSlot: day = slot / 24 + 1 and hour = slot % 24. The calendar
// seconds are scaled to microseconds.
bool SorvSlotToTime(uint8_t year, uint8_t month, uint32_t slot, SorvTime_t* out) {
  if (slot >= kTieSlots) return false;
  SorvCalendar_t cal{};
  cal.year = static_cast<uint16_t>(year + 1970);
  cal.month = month;
  cal.day = static_cast<uint8_t>(slot / 24 + 1);
  cal.hour = static_cast<uint8_t>(slot % 24);
  const int64_t secs = SorvMKTime(&cal);
  if (secs < 0) return false;
  *out = static_cast<SorvTime_t>(secs) * 1000000u;
  return true;
}

bool SorvTIEFind(SorvTime_t time, int direction, SorvHourPos* out) {
  *out = SorvHourPos{};
  SorvWork_t* wk = SorvWorkGet();
  SorvSlot s;
  if (!wk || !SorvTimeToSlot(time, &s)) return false;
  // Backward searches (0) start at the last month and follow prev links. Forward searches (1)
  // start at the TCT head and follow next links. Either walk is capped at wkClusterCount + 1
  // months.
  int64_t t = direction == 0 ? SorvTClusterLast() : int64_t{wk->wkTCTFCluster};
  for (uint32_t steps = 0; steps <= wk->wkClusterCount; ++steps) {
    SorvTCD_t tcd;
    // Walking off either end of the chain gives a value that fails ReadGoodTcd, so nothing is
    // found. An example is a time before the first month with direction 0.
    if (!ReadGoodTcd(wk, t, &tcd)) return false;
    int64_t slot = -1;
    const bool same = s.year == tcd.tcdYear && s.month == tcd.tcdMonth;
    if (direction == 0) {
      // Backward: a whole month before the target yields its last hour. The target's own month
      // yields min(target, range end), but only when the target is not before the range start.
      // Example: March hours 10 and 20 with target slot 15 gives 15.
      if (MonthBefore(tcd.tcdYear, tcd.tcdMonth, s.year, s.month)) slot = tcd.tcdTIERange[1];
      else if (same && s.slot >= tcd.tcdTIERange[0]) slot = std::min(s.slot, tcd.tcdTIERange[1]);
    } else {
      // Forward mirrors this: a month after the target yields its first hour. The target's own
      // month yields max(target, range start) if the target is not past the range end.
      if (MonthBefore(s.year, s.month, tcd.tcdYear, tcd.tcdMonth)) slot = tcd.tcdTIERange[0];
      else if (same && s.slot <= tcd.tcdTIERange[1]) slot = std::max(s.slot, tcd.tcdTIERange[0]);
    }
    if (slot >= 0) {
      out->tCluster = t;
      out->tcd = tcd;
      out->slot = slot;
      if (!SorvTIERead(static_cast<uint32_t>(t), static_cast<uint32_t>(slot), &out->tie)) return false;
      if (SorvTIEValid(out->tie, tcd)) return true;
      // The chosen slot may hold no valid TIE, such as slot 15 in the March example. Stepping in
      // the same direction then finds the nearest real hour: 10 going back, 20 going forward.
      return SorvTIEStep(out, direction);
    }
    t = direction == 0 ? SorvCAEPrevGet(static_cast<uint32_t>(t)) : SorvCAENextGet(static_cast<uint32_t>(t));
  }
  return false;
}

bool SorvTIEStep(SorvHourPos* pos, int direction) {
  SorvWork_t* wk = SorvWorkGet();
  if (!wk || pos->tCluster < 0) return false;
  int64_t t = pos->tCluster;
  SorvTCD_t tcd;
  if (!ReadGoodTcd(wk, t, &tcd)) return false;
  int64_t slot = pos->slot;
  // Bounded by every slot of every cluster once.
  const uint64_t limit = (uint64_t{wk->wkClusterCount} + 1) * kTieSlots;
  for (uint64_t steps = 0; steps < limit; ++steps) {
    // Within a month the step moves one slot at a time and stays inside tcdTIERange. Leaving the
    // range hops to the neighbouring month through the table links.
    if (direction == 1 && slot + 1 < kTieSlots && slot + 1 <= tcd.tcdTIERange[1]) {
      ++slot;
    } else if (direction == 0 && slot > 0 && slot - 1 >= tcd.tcdTIERange[0]) {
      --slot;
    } else {
      t = direction == 1 ? SorvCAENextGet(static_cast<uint32_t>(t)) : SorvCAEPrevGet(static_cast<uint32_t>(t));
      if (!ReadGoodTcd(wk, t, &tcd)) return false;
      // A newly entered month is tested at its range start going forward, or its range end going
      // back. Example: stepping back from May slot 5, whose range starts at 5, hops to March and
      // lands on slot 20.
      slot = direction == 1 ? tcd.tcdTIERange[0] : tcd.tcdTIERange[1];
    }
    SorvTIE_t tie;
    if (!SorvTIERead(static_cast<uint32_t>(t), static_cast<uint32_t>(slot), &tie)) return false;
    if (SorvTIEValid(tie, tcd)) {
      pos->tCluster = t;
      pos->tcd = tcd;
      pos->slot = slot;
      pos->tie = tie;
      return true;
    }
  }
  return false;
}

// The month's range is scanned for its first valid TIE. That hour's I-cluster descriptor and its
// segment 0 then give the start time. Any invalid descriptor or segment met on the first real hour
// ends the scan with SORV_ERR_FAIL rather than trying later hours.
int SorvTClusterFirstTime(uint32_t t, SorvTime_t* out) {
  SorvWork_t* wk = SorvWorkGet();
  SorvTCD_t tcd;
  if (!wk || !SorvTCDRead(t, &tcd)) return SORV_ERR_READ;
  if (tcd.tcdMagic != kTcdMagic || !SorvTCDRangeValid(tcd)) return SORV_ERR_FAIL;
  for (uint32_t s = tcd.tcdTIERange[0]; s <= tcd.tcdTIERange[1]; ++s) {
    SorvTIE_t tie;
    if (!SorvTIERead(t, s, &tie)) return SORV_ERR_READ;
    if (!SorvTIEValid(tie, tcd)) continue;
    SorvICD_t icd;
    if (!SorvICDRead(tie.tieICTFCluster, &icd)) return SORV_ERR_READ;
    // A segment count of 0, or one at or above the sectors per cluster, cannot describe a usable
    // hour.
    if (icd.icdMagic != kIcdMagic || icd.icdSIECount == 0 || icd.icdSIECount >= wk->wkSecPerCluster)
      return SORV_ERR_FAIL;
    SorvSIE_t sie;
    if (!SorvSIERead(tie.tieICTFCluster, 0, &sie)) return SORV_ERR_READ;
    // Segment 0 must carry the SIE magic and the descriptor's flag, the same pairing rule TIEs
    // follow with their TCD.
    if (sie.sieMagic != kSieMagic || sie.sieFlag != icd.icdFlag) return SORV_ERR_FAIL;
    *out = sie.sieTimeRange.start;
    return 0;
  }
  return SORV_ERR_FAIL;
}

bool SorvTIERecycleOnly(uint32_t t, uint32_t slot, const SorvTIE_t* tie, bool erase, bool flush) {
  SorvWork_t* wk = SorvWorkGet();
  if (!tie) {
    SorvAssert(false, "%s[%d]() tie is null\n", kFile, __LINE__);
    return false;
  }
  if (!wk) return false;
  // The hour is unlinked before anything below it is freed: a cut in between
  // leaves lost clusters, never an hour pointing at free ones.
  if (!SorvTIEWrite(t, slot, SorvTIE_t{})) {
    SorvLog(2, "%s[%d]() write tie[%d.%d] fail\n", kFile, __LINE__, static_cast<int>(t), static_cast<int>(slot));
    return false;
  }
  // The hour's I-clusters are walked through the table's next links. Each descriptor is recycled
  // without a flush, and the walk is capped at wkClusterCount steps. It ends when the next value
  // is not a cluster number. A negative result ends with failure.
  uint32_t i = tie->tieICTFCluster;
  for (uint32_t steps = 0; SorvIsCluster(wk, i) && steps < wk->wkClusterCount; ++steps) {
    SorvICD_t icd;
    if (!SorvICDRead(i, &icd)) {
      SorvLog(2, "%s[%d]() SorvICDRead(%d) fail\n", kFile, __LINE__, static_cast<int>(i));
      return false;
    }
    if (icd.icdMagic != kIcdMagic) {
      // A descriptor with a bad magic is reported, but the walk still moves on to the next
      // cluster.
      SorvAssert(false, "%s[%d] icd[%d] is invalid\n", kFile, __LINE__, static_cast<int>(i));
    } else if (!SorvICDRecycleOnly(i, &icd, erase, false)) {
      SorvLog(2, "%s[%d]() SorvICDRecycleOnly(%d) fail\n", kFile, __LINE__, static_cast<int>(i));
      return false;
    }
    const int64_t next = SorvCAENextGet(i);
    if (next < 0) return false;
    i = static_cast<uint32_t>(next);
  }
  // After the descriptors, the whole chain from the first I-cluster is released in the table. In
  // the RemovingTheLastHourMovesTheRangeEnd test, one hour with one I-cluster raises the free
  // count by 1.
  if (SorvIsCluster(wk, tie->tieICTFCluster) && !SorvCATRecycle(tie->tieICTFCluster)) {
    SorvLog(2, "%s[%d]() SorvCATRecycle(%d) fail\n", kFile, __LINE__, static_cast<int>(tie->tieICTFCluster));
    return false;
  }
  // Callers that batch several removals pass flush false and flush the table cache once at the
  // end.
  if (!flush) return true;
  SorvLog(4, "%s[%d]() tie[%d,%d] catCacheFlush\n", kFile, __LINE__, static_cast<int>(t), static_cast<int>(slot));
  return catCacheFlush();
}

bool SorvTCDRecycleOnly(uint32_t t, const SorvTCD_t* tcd, bool erase, bool flush) {
  if (!tcd) {
    SorvAssert(false, "%s[%d]() tcd is null\n", kFile, __LINE__);
    return false;
  }
  // A range that fails the check is not walked, but the TCD is still zeroed below. A reversed
  // range such as [30, 20] is therefore cleared without touching any TIE.
  if (SorvTCDRangeValid(*tcd)) {
    for (uint32_t s = tcd->tcdTIERange[0]; s <= tcd->tcdTIERange[1]; ++s) {
      SorvTIE_t tie;
      if (!SorvTIERead(t, s, &tie)) {
        SorvLog(2, "%s[%d]() SorvTIERead(%d, %d) fail\n", kFile, __LINE__, static_cast<int>(t), static_cast<int>(s));
        return false;
      }
      // The match here is only magic plus flag. A TIE whose I-cluster number is out of range is
      // still unlinked, because SorvTIERecycleOnly checks cluster numbers itself.
      if (tie.tieMagic == kTieMagic && tie.tieFlag == tcd->tcdFlag && !SorvTIERecycleOnly(t, s, &tie, erase, false)) {
        SorvLog(2, "%s[%d]() SorvTIERecycleOnly(%d, %d) fail\n", kFile, __LINE__, static_cast<int>(t),
                static_cast<int>(s));
        return false;
      }
    }
  }
  // A zeroed TCD loses its magic, so searches stop treating this cluster as a month.
  if (!SorvTCDWrite(t, SorvTCD_t{})) {
    SorvLog(2, "%s[%d]() SorvTCDWrite(%d) fail\n", kFile, __LINE__, static_cast<int>(t));
    return false;
  }
  if (!flush) return true;
  SorvLog(4, "%s[%d]() tcd[%d] catCacheFlush\n", kFile, __LINE__, static_cast<int>(t));
  return catCacheFlush();
}

// After removing one end hour, this moves that range end to the nearest hour still valid.
// Direction 1 means the first hour went, so it scans upward from removedSlot + 1 and sets
// range[0]. Direction 0 means the last hour went, so it scans downward and sets range[1]. The TCD
// is then written back. Example: March hours 10 and 20 with 20 removed scans 19..10 and leaves
// [10, 10].
bool SorvTCDUpdateTIERange(uint32_t t, SorvTCD_t* tcd, uint32_t removedSlot, int direction) {
  if (!tcd) {
    SorvAssert(false, "%s[%d] tcd is null\n", kFile, __LINE__);
    return false;
  }
  if (!SorvTCDRangeValid(*tcd) || removedSlot >= kTieSlots) return false;
  auto validAt = [&](uint32_t s, bool* valid) {
    SorvTIE_t tie;
    if (!SorvTIERead(t, s, &tie)) {
      SorvLog(2, "%s[%d]() read tie[%d.%d] fail\n", kFile, __LINE__, static_cast<int>(t), static_cast<int>(s));
      return false;
    }
    *valid = SorvTIEValid(tie, *tcd);
    return true;
  };
  bool found = false;
  if (direction == 1) {
    for (uint32_t s = removedSlot + 1; s <= tcd->tcdTIERange[1] && !found; ++s) {
      if (!validAt(s, &found)) return false;
      if (found) tcd->tcdTIERange[0] = s;
    }
    if (!found) {
      SorvLog(3, "%s[%d]() find tie not valid\n", kFile, __LINE__);
      // With no valid hour left, the range collapses to a single slot rather than becoming
      // reversed, so SorvTCDRangeValid still holds.
      tcd->tcdTIERange[0] = tcd->tcdTIERange[1];
    }
  } else {
    // Nothing lies below slot 0, so the TCD is returned unchanged and not rewritten.
    if (removedSlot == 0) return true;
    // A signed index lets the scan reach range[0] = 0 without the unsigned wrap that s-- would
    // cause.
    for (int64_t s = int64_t{removedSlot} - 1; s >= tcd->tcdTIERange[0] && !found; --s) {
      if (!validAt(static_cast<uint32_t>(s), &found)) return false;
      if (found) tcd->tcdTIERange[1] = static_cast<uint32_t>(s);
    }
    if (!found) {
      SorvLog(3, "%s[%d]() find tie not valid\n", kFile, __LINE__);
      tcd->tcdTIERange[1] = tcd->tcdTIERange[0];
    }
  }
  return SorvTCDWrite(t, *tcd);
}

bool SorvTCTHeadHandOver(uint32_t oldHead, uint32_t newHead) {
  SorvWork_t* wk = SorvWorkGet();
  if (!wk) return false;
  // The CAT cache lock is held for the whole hand-over. The table entries and the flush below
  // cannot interleave with other table users.
  SorvLock cat(&wk->wkCATCacheMutex);
  // The successor takes the head marker (table entry and descriptor) before
  // the old head is freed: the two entries may lie in different table
  // sectors, and a cut between them must never leave a chain without a
  // head. Two marked entries, the old one linking the new, is a hand-over
  // recovery finishes.
  SorvCAE_t e;
  if (!SorvCAERead(newHead, &e)) return false;
  // Each marking step is skipped when it is already done, so a hand-over cut short can be run
  // again.
  if (e.caePrev != kCaeTctHead && !SorvCAEWrite(newHead, SorvCAE_t{kCaeTctHead, e.caeNext})) return false;
  SorvTCD_t tcd;
  if (!SorvTCDRead(newHead, &tcd)) return false;
  if (tcd.tcdMagic == kTcdMagic && tcd.tcdCAE[0] != kCaeTctHead) {
    tcd.tcdCAE[0] = kCaeTctHead;
    if (!SorvTCDWrite(newHead, tcd)) return false;
  }
  if (!SorvBarrier()) return false;
  if (!SorvCAERecycle(oldHead, false)) {
    SorvLog(2, "%s[%d] caeRecycle[%d] fail\n", kFile, __LINE__, static_cast<int>(oldHead));
    return false;
  }
  wk->wkTCTFCluster = newHead;
  if (!catCacheFlush() || !SorvBarrier()) return false;
  uint8_t sec[kSectorSize];
  // Sector 0 is read, modified and written back, so only fsTCTFCluster changes and the other
  // header fields stay as they were.
  if (!SorvRead(0, sec, kSectorSize)) return false;
  SorvFSys_t h;
  Decode(sec, &h);
  h.fsTCTFCluster = newHead;
  Encode(h, sec);
  return SorvWrite(0, sec, kSectorSize) && SorvBarrier();
}

// The TCD comes from the caller if given, otherwise from the card. The month's hours and
// descriptor are cleared first. Only then is the cluster unlinked from the TCT chain. The
// RemovingTheHeadMonthRewritesTheHeader test counts 3 freed clusters: two hours and the month.
bool SorvTClusterRecycle(uint32_t t, const SorvTCD_t* given, bool flush) {
  SorvWork_t* wk = SorvWorkGet();
  if (!wk) return false;
  SorvTCD_t tcd;
  if (given) {
    tcd = *given;
  } else if (!SorvTCDRead(t, &tcd)) {
    SorvLog(2, "%s[%d] read tcd[%d] fail\n", kFile, __LINE__, static_cast<int>(t));
    return false;
  }
  if (!SorvTCDRecycleOnly(t, &tcd, false, false)) return false;
  const int64_t next = SorvCAENextGet(t);
  // The head cannot simply be recycled, because the header and the head marker name it. Its
  // successor takes over instead. A head with no successor keeps its table entry.
  if (t == wk->wkTCTFCluster) {
    if (next >= 0 && SorvIsCluster(wk, static_cast<uint32_t>(next)) &&
        !SorvTCTHeadHandOver(t, static_cast<uint32_t>(next)))
      return false;
  } else if (!SorvCAERecycle(t, false)) {
    SorvLog(2, "%s[%d] caeRecycle[%d] fail\n", kFile, __LINE__, static_cast<int>(t));
    return false;
  }
  if (!flush) return true;
  SorvLog(4, "%s[%d]() tCluster[%d] catCacheFlush\n", kFile, __LINE__, static_cast<int>(t));
  return catCacheFlush();
}

}  // namespace tavrin
