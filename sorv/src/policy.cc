// policy.cc: storage policy exports, low-space events, retention and
// recycling of the oldest hours. Runs under the library lock.
#include "policy.h"

#include <algorithm>

#include "cat.h"
#include "disk_format.h"
#include "icluster.h"
#include "lib_lock.h"
#include "match.h"
#include "sorv_log.h"
#include "tcluster.h"
#include "work.h"
#include "writer.h"

namespace tavrin {

namespace {

constexpr const char* kFile = "SorvPolicy";
// SorvTime_t counts microseconds here: 3600 s times 1,000,000.
constexpr uint64_t kHourUs = 3600000000ull;

// True when y1/m1 is a later month than y2/m2: the year decides, and the month only within one
// year, so (26, 1) is after (25, 12).
bool MonthAfter(uint8_t y1, uint8_t m1, uint8_t y2, uint8_t m2) { return y1 != y2 ? y1 > y2 : m1 > m2; }

bool CallbackSet() {
  SorvFSStatusFun_t fun = nullptr;
  int param = 0;
  SorvStatusCallbackGet(&fun, &param);
  return fun != nullptr;
}

// The free count is read under the CAT cache mutex, the lock that guards it.
uint32_t FreeClusters() {
  SorvWork_t* wk = SorvWorkGet();
  SorvLock cat(&wk->wkCATCacheMutex);
  return wk->wkFClusterCount;
}

// Walks the hour's index clusters from its first one, at most one step per card cluster. It
// returns true on the first live SIE with kLockBit set; a broken record or the chain's end gives
// false.
bool HourHasLocked(const SorvTIE_t& tie) {
  SorvWork_t* wk = SorvWorkGet();
  uint32_t i = tie.tieICTFCluster;
  for (uint32_t steps = 0; SorvIsCluster(wk, i) && steps < wk->wkClusterCount; ++steps) {
    SorvICD_t icd;
    if (!SorvICDRead(i, &icd) || icd.icdMagic != kIcdMagic) return false;
    const uint32_t n = std::min(icd.icdSIECount, SorvSIESlots());
    for (uint32_t j = 0; j < n; ++j) {
      SorvSIE_t sie;
      if (!SorvSIERead(i, j, &sie)) return false;
      if (sie.sieMagic == kSieMagic && sie.sieFlag == icd.icdFlag && (sie.sieDataAttr & kLockBit)) return true;
    }
    const int64_t next = SorvCAENextGet(i);
    if (next < 0) return false;
    i = static_cast<uint32_t>(next);
  }
  return false;
}

// First slot in [from, to] whose TIE belongs to the month; -1 none, -11 read failure.
int64_t FirstValidTie(uint32_t t, const SorvTCD_t& tcd, uint32_t from, uint32_t to) {
  // The s < kTieSlots bound keeps the scan inside the table even when to lies past it.
  for (uint32_t s = from; s <= to && s < kTieSlots; ++s) {
    SorvTIE_t tie;
    if (!SorvTIERead(t, s, &tie)) return SORV_ERR_READ;
    if (SorvTIEValid(tie, tcd)) return s;
  }
  return -1;
}

// Removes the month's unprotected hours in [from, to]; true when one was kept.
int RemoveHours(uint32_t t, const SorvTCD_t& tcd, uint32_t from, uint32_t to, bool erase, bool* kept) {
  // Gives 0, SORV_ERR_READ or SORV_ERR_FAIL. Slots whose magic or flag do not match the month are
  // skipped as empty, and protected hours only set *kept.
  for (uint32_t s = from; s <= to && s < kTieSlots; ++s) {
    SorvTIE_t tie;
    if (!SorvTIERead(t, s, &tie)) {
      SorvLog(2, "%s[%d]() read tie[%d.%d] fail\n", kFile, __LINE__, static_cast<int>(t), static_cast<int>(s));
      return SORV_ERR_READ;
    }
    if (tie.tieMagic != kTieMagic || tie.tieFlag != tcd.tcdFlag) continue;
    if (SorvHourProtected(t, s, tie)) {
      *kept = true;
      continue;
    }
    if (!SorvTIERecycleOnly(t, s, &tie, erase, false)) {
      SorvLog(2, "%s[%d]() SorvTIERecycleOnly(%d, %d) fail\n", kFile, __LINE__, static_cast<int>(t),
              static_cast<int>(s));
      return SORV_ERR_FAIL;
    }
  }
  return 0;
}

// A month with no hour left leaves the chain (a lone head keeps its place).
int DropMonth(uint32_t t, int64_t next) {
  // A month other than the head is taken off the chain. The head with a valid successor passes the
  // head role to that successor, and a head with no successor is kept but written blank.
  SorvWork_t* wk = SorvWorkGet();
  if (t != wk->wkTCTFCluster) {
    if (!SorvCAERecycle(t, false)) {
      SorvLog(2, "%s[%d] SorvCAERecycle(%d) fail\n", kFile, __LINE__, static_cast<int>(t));
      return SORV_ERR_FAIL;
    }
    return 0;
  }
  if (next >= 0 && SorvIsCluster(wk, static_cast<uint32_t>(next))) {
    // The table reaches the card before the header names the new head; a
    // failed header write fails the pass.
    if (!SorvTCTHeadHandOver(t, static_cast<uint32_t>(next))) {
      SorvLog(2, "%s[%d]() SorvCAERecycle(%d) fail\n", kFile, __LINE__, static_cast<int>(t));
      return SORV_ERR_FAIL;
    }
    return 0;
  }
  // The only month, with every hour gone: it becomes the empty head the
  // writer starts a month in again (a range naming removed hours would not
  // be sound).
  SorvLog(4, "%s[%d] tCluster[%d] is first, and only one: cleared\n", kFile, __LINE__, static_cast<int>(t));
  return SorvTCDWrite(t, SorvTCD_t{}) ? 0 : SORV_ERR_WRITE;
}

}  // namespace

bool SorvHourProtected(uint32_t tCluster, uint32_t slot, const SorvTIE_t& tie) {
  return SorvWCHourOpen(tCluster, slot) || HourHasLocked(tie);
}

// When auto-recycle is off and free space is under cfgLowSpaceMB MiB, a low-space event goes out
// on every call. The clearing event goes out once, and only when a callback is set, so without one
// the flag stays at 1.
int SorvSpaceCheck() {
  if (int r = SorvEntryCheck()) return r;
  SorvWork_t* wk = SorvWorkGet();
  const SorvConfig_t cfg = SorvPolicyConfig();
  // The widening keeps thresholds of 4096 MB and above from overflowing 32 bits.
  if (!cfg.cfgAutoRecycle && uint64_t{cfg.cfgLowSpaceMB} * 1048576u > SorvFreeSize()) {
    SorvRaiseStatus(SORV_FS_LOW_SPACE, 1);
    wk->wkLowSpaceFlag = 1;
    return 1;
  }
  if (CallbackSet() && wk->wkLowSpaceFlag) {
    SorvRaiseStatus(SORV_FS_LOW_SPACE, 0);
    wk->wkLowSpaceFlag = 0;
  }
  return 0;
}

// Recycles every hour at or before now minus the keep time. For example, with 24 hours kept and
// now at May 2 00:30, the cutoff is May 1 00:30 (slot 0), so hour 0 goes and slot 24 stays.
int SorvKeepTimeRecycle(SorvTime_t now) {
  if (int r = SorvEntryCheck()) return r;
  SorvWork_t* wk = SorvWorkGet();
  const SorvConfig_t cfg = SorvPolicyConfig();
  if (cfg.cfgKeepHours == 0) return 0;
  // The check needs at least two clusters in use.
  if (SorvUsedSize() / wk->wkClusterSize < 2) return SORV_ERR_FAIL;
  SorvLog(4, "%s[%d](%" PRIu64 ") entry\n", kFile, __LINE__, now);
  const uint32_t head = wk->wkTCTFCluster;
  SorvTCD_t tcd;
  if (!SorvTCDRead(head, &tcd)) {
    SorvLog(2, "%s[%d](): read tcd[%d] fail\n", kFile, __LINE__, static_cast<int>(head));
    return SORV_ERR_READ;
  }
  // A bad or empty head with no valid next month is an empty card, which is not an error. With a
  // valid next month behind it, the head is inconsistent.
  if (tcd.tcdMagic != kTcdMagic || tcd.tcdTIERange[0] >= kTieSlots) {
    const int64_t next = SorvCAENextGet(head);
    if (next < 0 || !SorvIsCluster(wk, static_cast<uint32_t>(next))) return 0;
    SorvLog(2, "%s[%d](): tcd[%d] is invalid\n", kFile, __LINE__, static_cast<int>(head));
    return SORV_ERR_FAIL;
  }
  SorvTime_t oldest;
  if (!SorvSlotToTime(tcd.tcdYear, tcd.tcdMonth, tcd.tcdTIERange[0], &oldest)) {
    SorvLog(2, "%s[%d](): tieIdx[%d, %d, %d] -> time fail\n", kFile, __LINE__, tcd.tcdYear, tcd.tcdMonth,
            static_cast<int>(tcd.tcdTIERange[0]));
    return SORV_ERR_FAIL;
  }
  // Whole hours are counted: at 23:30, 23.5 hours after a slot-0 hour, the division gives 23,
  // under 24, so nothing is recycled and the call fails.
  if (now <= oldest || (now - oldest) / kHourUs < cfg.cfgKeepHours) return SORV_ERR_FAIL;
  const SorvTime_t cutoff = now - uint64_t{cfg.cfgKeepHours} * kHourUs;
  SorvSlot s;
  if (!SorvTimeToSlot(cutoff, &s)) {
    SorvLog(2, "%s[%d](): time[%" PRIu64 "] -> tieIdx fail\n", kFile, __LINE__, cutoff);
    return SORV_ERR_FAIL;
  }
  SorvRaiseStatus(SORV_FS_RECYCLE, 1);
  const int r = SorvRecycleBefore(s.year, s.month, s.slot, cfg.cfgEraseOnRecycle);
  SorvRaiseStatus(SORV_FS_RECYCLE, 0);
  return r;
}

// Walks months from the head while holding the library lock. Months before year/month lose all
// their unprotected hours, and that month loses those up to slot inclusive. Each month's range
// then starts at its first remaining hour, and a month with none left is recycled.
int SorvRecycleBefore(uint8_t year, uint8_t month, uint32_t slot, uint8_t erase) {
  SorvWork_t* wk = SorvWorkGet();
  if (!wk) return SORV_ERR_NOT_INIT;
  SorvLibLock lib;
  bool removed = false;
  uint32_t t = wk->wkTCTFCluster;
  for (uint32_t steps = 0; SorvIsCluster(wk, t) && steps < wk->wkClusterCount; ++steps) {
    SorvTCD_t tcd;
    if (!SorvTCDRead(t, &tcd)) {
      SorvLog(2, "%s[%d]() read tcd[%d] fail\n", kFile, __LINE__, static_cast<int>(t));
      return SORV_ERR_READ;
    }
    if (tcd.tcdMagic != kTcdMagic || !SorvTCDRangeValid(tcd)) {
      SorvLog(2, "%s[%d]() tcd[%d] is invalid\n", kFile, __LINE__, static_cast<int>(t));
      return SORV_ERR_FAIL;
    }
    // The months on the chain ascend, so the first month past the target ends the walk.
    if (MonthAfter(tcd.tcdYear, tcd.tcdMonth, year, month)) break;
    // The link is read before any hour is removed, and the walk goes on from this saved value.
    const int64_t next = SorvCAENextGet(t);
    // For example, a target slot of 0 in a month ranging [0, 24] removes only slot 0 and then
    // stops the walk.
    const bool whole = MonthAfter(year, month, tcd.tcdYear, tcd.tcdMonth) || slot >= tcd.tcdTIERange[1];
    const uint32_t to = whole ? tcd.tcdTIERange[1] : slot;
    bool kept = false;
    if (int r = RemoveHours(t, tcd, tcd.tcdTIERange[0], to, erase != 0, &kept)) return r;
    removed = true;
    const int64_t first = FirstValidTie(t, tcd, tcd.tcdTIERange[0], tcd.tcdTIERange[1]);
    if (first == SORV_ERR_READ) {
      SorvLog(2, "%s[%d]() read tie[%d] fail by find.next\n", kFile, __LINE__, static_cast<int>(t));
      return SORV_ERR_READ;
    }
    if (first < 0) {
      // Every hour went: the month goes as a whole.
      SorvTClusterRecycle(t, &tcd, false);
    } else if (tcd.tcdTIERange[0] != first) {
      tcd.tcdTIERange[0] = static_cast<uint32_t>(first);
      if (!SorvTCDWrite(t, tcd)) {
        SorvLog(2, "%s[%d]() write tcd[%d] fail\n", kFile, __LINE__, static_cast<int>(t));
        return SORV_ERR_WRITE;
      }
    }
    if (!whole || next < 0) break;
    t = static_cast<uint32_t>(next);
  }
  // The CAT cache is written back only when a month was processed.
  if (removed) catCacheFlush();
  return 0;
}

void SorvRecycleStateChanged() {
  // Bumping the epoch makes the stored fruitless epoch stale, so the next SorvSpaceRecycle scans
  // again.
  if (SorvWork_t* wk = SorvWorkGet()) wk->wkRecycleEpoch.fetch_add(1);
}

// Frees the oldest unprotected hours, month by month and slot by slot, until enough clusters are
// free, then fixes or drops each month it touched. A pass that ends short records the epoch, and
// later calls return SORV_ERR_NO_SPACE at once until SorvRecycleStateChanged runs.
int SorvSpaceRecycle(uint32_t need) {
  SorvWork_t* wk = SorvWorkGet();
  if (!wk) return SORV_ERR_NOT_INIT;
  SorvLibLock lib;
  if (FreeClusters() >= need) return 0;
  const SorvConfig_t cfg = SorvPolicyConfig();
  if (!cfg.cfgAutoRecycle) return SORV_ERR_NO_SPACE;
  // A full card whose hours are all open or locked: each refused frame does
  // not walk the month chain again until something could have changed.
  const uint64_t epoch = wk->wkRecycleEpoch.load();
  if (wk->wkRecycleFruitless == epoch) return SORV_ERR_NO_SPACE;
  // The pass aims for at least two free clusters even when need is 1.
  const uint32_t enough = std::max<uint32_t>(2, need);
  SorvLog(4, "%s[%d]() sp start\n", kFile, __LINE__);
  SorvRaiseStatus(SORV_FS_RECYCLE, 1);
  uint32_t t = wk->wkTCTFCluster;
  for (uint32_t steps = 0; SorvIsCluster(wk, t) && steps < wk->wkClusterCount; ++steps) {
    SorvTCD_t tcd;
    if (!SorvTCDRead(t, &tcd)) {
      SorvLog(2, "%s[%d]() SorvTCDRead(%d) fail\n", kFile, __LINE__, static_cast<int>(t));
      return SORV_ERR_READ;
    }
    if (tcd.tcdMagic != kTcdMagic || !SorvTCDRangeValid(tcd)) return SORV_ERR_FAIL;
    const int64_t next = SorvCAENextGet(t);
    for (uint32_t s = tcd.tcdTIERange[0]; s <= tcd.tcdTIERange[1]; ++s) {
      SorvTIE_t tie;
      if (!SorvTIERead(t, s, &tie)) {
        SorvLog(2, "%s[%d]() SorvTIERead(%d, %d) fail\n", kFile, __LINE__, static_cast<int>(t), static_cast<int>(s));
        return SORV_ERR_READ;
      }
      if (tie.tieMagic != kTieMagic || tie.tieFlag != tcd.tcdFlag) {
        SorvLog(4, "%s[%d]() tie[%d.%d] is invalid\n", kFile, __LINE__, static_cast<int>(t), static_cast<int>(s));
        continue;
      }
      if (SorvHourProtected(t, s, tie)) continue;  // open or locked segments stay
      if (!SorvTIERecycleOnly(t, s, &tie, cfg.cfgEraseOnRecycle != 0, true)) {
        SorvLog(2, "%s[%d]() SorvTIERecycleOnly(%d,%d) fail\n", kFile, __LINE__, static_cast<int>(t),
                static_cast<int>(s));
        return SORV_ERR_FAIL;
      }
      // Checking after each hour stops the pass as soon as the target is reached, leaving the
      // newer hours in place.
      if (FreeClusters() >= enough) break;
      SorvLog(4, "%s[%d]() tie[%d.%d] not enough free space\n", kFile, __LINE__, static_cast<int>(t),
              static_cast<int>(s));
    }
    const int64_t first = FirstValidTie(t, tcd, tcd.tcdTIERange[0], tcd.tcdTIERange[1]);
    if (first == SORV_ERR_READ) return SORV_ERR_READ;
    if (first < 0) {
      if (int r = DropMonth(t, next)) return r;
    } else if (tcd.tcdTIERange[0] != first) {
      tcd.tcdTIERange[0] = static_cast<uint32_t>(first);
      if (!SorvTCDWrite(t, tcd)) {
        SorvLog(2, "%s[%d]() SorvTCDWrite(%d) fail\n", kFile, __LINE__, static_cast<int>(t));
        return SORV_ERR_WRITE;
      }
    }
    // The walk moves on to the next month only while still short of the target and while a valid
    // link remains.
    if (FreeClusters() >= enough || next < 0 || !SorvIsCluster(wk, static_cast<uint32_t>(next))) break;
    t = static_cast<uint32_t>(next);
  }
  catCacheFlush();
  SorvRaiseStatus(SORV_FS_RECYCLE, 0);
  SorvLog(4, "%s[%d]() sp finish\n", kFile, __LINE__);
  if (FreeClusters() >= need) return 0;
  wk->wkRecycleFruitless = epoch;
  return SORV_ERR_NO_SPACE;
}

}  // namespace tavrin

using namespace tavrin;

extern "C" {

// The whole config is copied under the library lock. The call gives SORV_ERR_NOT_INIT before
// initialization and SORV_ERR_PARAM for null.
SORV_API int SorvStoragePolicySet(SorvConfig_t* policy) {
  if (!SorvInitFlagGet()) return SORV_ERR_NOT_INIT;
  if (!policy) return SORV_ERR_PARAM;
  SorvLibLock lib;
  SorvPolicyConfigSet(*policy);
  return 0;
}

SORV_API int SorvStoragePolicyGet(SorvConfig_t* policy) {
  if (!SorvInitFlagGet()) return SORV_ERR_NOT_INIT;
  if (!policy) return SORV_ERR_PARAM;
  SorvLibLock lib;
  *policy = SorvPolicyConfig();
  return 0;
}

}  // extern "C"
