// icluster.cc: I-cluster descriptors, the SIE window, slot hand-out and
// removal of segments with the repair of the records above them.
#include "icluster.h"

#include <atomic>
#include <cstring>

#include "cat.h"
#include "dcluster.h"
#include "disk_format.h"
#include "sorv_log.h"
#include "sorv_time.h"
#include "tcluster.h"
#include "work.h"

namespace tavrin {

namespace {

constexpr const char* kFile = "SorvICluster";

// Returns the cached bytes of the given SIE slot of I-cluster i, loading the window of
// wkSITCacheNum sectors that holds the slot if the cache holds another cluster or window. For
// example, with 64 sectors per window, slot 130 is in window 2, which covers sectors 128 to 191,
// and the result is offset 2 sectors into the buffer. Both callers hold wkSITCacheMutex. It
// returns nullptr when the cache buffer is absent or does not match wkSITCacheNum.
const uint8_t* SieWindow(SorvWork_t* wk, uint32_t i, uint32_t slot) {
  if (wk->wkSITCacheNum == 0 || wk->wkSITCachePtr.size() != uint64_t{wk->wkSITCacheNum} * kSectorSize)
    return nullptr;
  const int64_t w = slot / wk->wkSITCacheNum;
  if (wk->wkSITCacheICluster != i || wk->wkSITCacheIdx != w) {
    const uint64_t first = uint64_t(w) * wk->wkSITCacheNum;
    // The last window is cut at the cluster's end. For example, with 745 sectors and 64 per
    // window, window 11 starts at sector 704 and reads only 41 sectors.
    const uint64_t count = std::min<uint64_t>(wk->wkSITCacheNum, wk->wkSecPerCluster - first);
    // Zeroed first so that the part of a short window past the cluster's end reads as empty slots.
    std::memset(wk->wkSITCachePtr.data(), 0, wk->wkSITCachePtr.size());
    if (!SorvRead(SorvClusterAddr(wk, i) + first * kSectorSize, wk->wkSITCachePtr.data(), count * kSectorSize)) {
      // A failed read leaves the buffer half filled, so the cache is marked as holding nothing and
      // the next call loads it again.
      wk->wkSITCacheICluster = -1;
      wk->wkSITCacheIdx = -1;
      return nullptr;
    }
    wk->wkSITCacheICluster = i;
    wk->wkSITCacheIdx = w;
  }
  return wk->wkSITCachePtr.data() + uint64_t{slot % wk->wkSITCacheNum} * kSectorSize;
}

// A slot counts as written only if it carries the SIE magic and the flag of the current
// descriptor. A zeroed slot, or one left from an earlier use of the cluster under another icdFlag,
// counts as unwritten.
bool Written(const SorvSIE_t& sie, const SorvICD_t& icd) {
  return sie.sieMagic == kSieMagic && sie.sieFlag == icd.icdFlag;
}

}  // namespace

// The descriptor lives in the last sector of cluster i, which starts one sector before the address
// of cluster i + 1. It is read directly from the device, not through the SIE window.
bool SorvICDRead(uint32_t i, SorvICD_t* out) {
  SorvWork_t* wk = SorvWorkGet();
  if (!wk || !out || !SorvIsCluster(wk, i)) return false;
  uint8_t b[sizeof(SorvICD_t)];
  if (!SorvRead(SorvClusterAddr(wk, i + 1) - kSectorSize, b, sizeof b)) return false;
  Decode(b, out);
  return true;
}

bool SorvICDWrite(uint32_t i, const SorvICD_t& icd) {
  SorvWork_t* wk = SorvWorkGet();
  if (!wk || !SorvIsCluster(wk, i)) return false;
  uint8_t b[sizeof(SorvICD_t)];
  Encode(icd, b);
  return SorvWrite(SorvClusterAddr(wk, i + 1) - kSectorSize, b, sizeof b);
}

// Starts a fresh descriptor with a count of zero and the cluster's current CAE prev/next links.
bool SorvICDInit(uint32_t i, SorvICD_t* out) {
  SorvCAE_t cae;
  if (!SorvCAERead(i, &cae)) return false;
  SorvICD_t icd{};
  icd.icdMagic = kIcdMagic;
  // A new tick value makes every SIE still on disk from the cluster's last use fail Written().
  icd.icdFlag = SorvTickUs();
  icd.icdCAE[0] = cae.caePrev;
  icd.icdCAE[1] = cae.caeNext;
  if (!SorvICDWrite(i, icd)) return false;
  if (out) *out = icd;
  return true;
}

// Every sector but the last, which holds the descriptor, is an SIE slot. The result is 0 when
// there is no work record or no sectors.
uint32_t SorvSIESlots() {
  SorvWork_t* wk = SorvWorkGet();
  return wk && wk->wkSecPerCluster > 0 ? wk->wkSecPerCluster - 1 : 0;
}

bool SorvSIERead(uint32_t i, uint32_t slot, SorvSIE_t* out) {
  SorvWork_t* wk = SorvWorkGet();
  if (!wk || !out || !SorvIsCluster(wk, i) || slot >= SorvSIESlots()) return false;
  SorvLock lock(&wk->wkSITCacheMutex);
  const uint8_t* p = SieWindow(wk, i, slot);
  if (!p) return false;
  Decode(p, out);
  return true;
}

namespace {
// Incremented before each write is tried, so a failed write still moves it on.
std::atomic<uint64_t> g_sieWrites{0};
}  // namespace

uint64_t SorvSIEWriteCount() { return g_sieWrites.load(); }

// A write-through: the device is written first, then the cached window, both under the cache lock,
// so a reader never sees the cache disagree with the card. A failed device write leaves the cache
// as it was.
bool SorvSIEWrite(uint32_t i, uint32_t slot, const SorvSIE_t& sie) {
  SorvWork_t* wk = SorvWorkGet();
  if (!wk || !SorvIsCluster(wk, i) || slot >= SorvSIESlots()) return false;
  g_sieWrites.fetch_add(1);
  uint8_t b[sizeof(SorvSIE_t)];
  Encode(sie, b);
  SorvLock lock(&wk->wkSITCacheMutex);
  if (!SorvWrite(SorvClusterAddr(wk, i) + uint64_t{slot} * kSectorSize, b, sizeof b)) return false;
  // If the slot's window was not cached, SieWindow loads it, already holding the new bytes, and
  // the copy changes nothing.
  if (const uint8_t* p = SieWindow(wk, i, slot)) std::memcpy(const_cast<uint8_t*>(p), b, sizeof b);
  return true;
}

int64_t SorvIClusterFirst(uint32_t i) { return SorvChainFirst(i); }

// Refuses any I-cluster that is not the tail of its chain. If the cluster is full (count ==
// slots), it links and starts a new I-cluster after it and replaces *i and *icd. It then hands out
// slot count - 1 again if that slot was never written, or else grows the count by one. For
// example, with 744 slots a count of 744 moves on to a new cluster and returns slot 0.
int64_t SorvSIEAlloc(uint32_t* i, SorvICD_t* icd) {
  SorvWork_t* wk = SorvWorkGet();
  if (!wk || !i || !icd) return -1;
  // A negative value is a read failure. A value that names a real cluster means *i is not the
  // tail.
  const int64_t next = SorvCAENextGet(*i);
  if (next < 0) return -1;
  if (SorvIsCluster(wk, static_cast<uint32_t>(next))) {
    SorvLog(2, "%s[%d] iCluster(%d).next(%d) is valid\n", kFile, __LINE__, static_cast<int>(*i),
            static_cast<int>(next));
    return -1;
  }
  // Keeps a damaged count from the card from overflowing in count + 1 or reaching past the slots.
  if (icd->icdSIECount > SorvSIESlots()) return -1;  // a count the card cannot hold
  if (icd->icdSIECount + 1 >= wk->wkSecPerCluster) {
    const int64_t fresh = SorvIClusterAlloc(*i, true);
    if (fresh < 0) {
      SorvLog(2, "%s[%d]() iCluster(%d) alloc fail\n", kFile, __LINE__, static_cast<int>(*i));
      return -1;
    }
    if (!SorvICDInit(static_cast<uint32_t>(fresh), icd)) {
      SorvLog(2, "%s[%d]() SorvICDInit(%d) fail\n", kFile, __LINE__, static_cast<int>(fresh));
      return -1;
    }
    *i = static_cast<uint32_t>(fresh);
  }
  bool grow = icd->icdSIECount == 0;
  if (!grow) {
    SorvSIE_t last;
    if (!SorvSIERead(*i, icd->icdSIECount - 1, &last)) {
      SorvLog(2, "%s[%d]() SorvSIERead(%d, %d) fail\n", kFile, __LINE__, static_cast<int>(*i),
              static_cast<int>(icd->icdSIECount - 1));
      return -1;
    }
    grow = Written(last, *icd);  // else the last slot was never written: hand it out again
  }
  if (grow) {
    // The count is written to the card before the slot is used, so a crash after this point leaves
    // an unwritten last slot that the next call hands out again.
    icd->icdSIECount++;
    if (!SorvICDWrite(*i, *icd)) {
      // Undone in memory so that the caller's copy matches what the card still holds.
      icd->icdSIECount--;
      SorvLog(2, "%s[%d]() SorvICDWrite(%d) fail\n", kFile, __LINE__, static_cast<int>(*i));
      return -1;
    }
  }
  return int64_t{icd->icdSIECount} - 1;
}

// Clears one segment's slot and frees its data chain. Holes below the last slot stay. Removing the
// last slot shrinks the count to just above the highest slot still written. For example, with a
// count of 3 and slot 1 written, removing slot 2 leaves 2. If no slot is left, the whole I-cluster
// is freed through SorvIClusterRecycle.
bool SorvSIERecycle(uint32_t t, SorvTCD_t* tcd, uint32_t hourSlot, SorvTIE_t* tie, uint32_t i, SorvICD_t* icd,
                    uint32_t sieSlot, const SorvSIE_t& sie, bool erase) {
  if (!icd) return false;
  if (sieSlot >= icd->icdSIECount || sieSlot >= SorvSIESlots()) {
    SorvLog(2, "%s[%d]() sieIdx[%d] >= sieCount[%d] return fail\n", kFile, __LINE__, static_cast<int>(sieSlot),
            static_cast<int>(icd->icdSIECount));
    return false;
  }
  // The slot is cleared before its data chain is freed: a cut in between
  // leaves lost clusters, never a segment pointing at free ones.
  const bool last = sieSlot + 1 == icd->icdSIECount;
  if (!SorvSIEWrite(i, sieSlot, SorvSIE_t{})) {
    if (last) SorvLog(2, "%s[%d]() write sie[%d.%d] fail\n", kFile, __LINE__, static_cast<int>(i), static_cast<int>(sieSlot));
    return false;
  }
  // The data chain comes from the caller's sie, not from the slot just cleared.
  if (SorvIsCluster(SorvWorkGet(), sie.sieDCTFCluster) && !SorvDCTRecycle(sie.sieDCTFCluster, erase)) {
    SorvLog(2, "%s[%d]() decRecycle[%d] fail\n", kFile, __LINE__, static_cast<int>(sie.sieDCTFCluster));
    return false;
  }
  if (!last) return true;
  for (int64_t j = int64_t{sieSlot} - 1; j >= 0; --j) {
    SorvSIE_t below;
    if (!SorvSIERead(i, static_cast<uint32_t>(j), &below)) {
      SorvLog(2, "%s[%d]() read sie[%d.%d] fail\n", kFile, __LINE__, static_cast<int>(i), static_cast<int>(j));
      return false;
    }
    if (Written(below, *icd)) {
      // Slot j is the highest written slot left, so the count becomes j + 1.
      icd->icdSIECount = static_cast<uint32_t>(j + 1);
      return SorvICDWrite(i, *icd);
    }
  }
  icd->icdSIECount = 0;
  return SorvIClusterRecycle(t, tcd, hourSlot, tie, i);
}

// Frees I-cluster i of hour hourSlot in month T-cluster t. tcdIn and tieIn are optional caller
// copies, used instead of reading from the card and updated when changed. If i is the hour's whole
// chain (head and tail markers), the hour's entry, and possibly the month, go too. Otherwise only
// the hour's first-cluster pointer moves when i is the first cluster.
bool SorvIClusterRecycle(uint32_t t, SorvTCD_t* tcdIn, uint32_t hourSlot, SorvTIE_t* tieIn, uint32_t i) {
  SorvWork_t* wk = SorvWorkGet();
  if (!wk || hourSlot >= kTieSlots) return false;
  SorvCAE_t e;
  if (!SorvCAERead(i, &e)) return false;
  // The records that link the I-cluster change before it is freed: a cut in
  // between leaves a lost cluster, never a link to a free one.
  if (e.caePrev == kCaeIctHead && e.caeNext == kCaeIctTail) {
    // The hour's whole chain: the hour goes too.
    SorvTCD_t tcd;
    if (tcdIn) {
      tcd = *tcdIn;
    } else if (!SorvTCDRead(t, &tcd)) {
      SorvLog(2, "%s[%d]() read tcd[%d] fail\n", kFile, __LINE__, static_cast<int>(t));
      return false;
    }
    if (!SorvTCDRangeValid(tcd)) return false;
    bool ok = true;
    // The month's hour range spans more than this slot: only this hour's TIE is cleared. If the
    // slot is at one end of the range, that end is moved. A slot inside the range leaves the range
    // as it is.
    if (tcd.tcdTIERange[0] != tcd.tcdTIERange[1]) {
      if (!SorvTIEWrite(t, hourSlot, SorvTIE_t{})) return false;
      if (hourSlot == tcd.tcdTIERange[0]) ok = SorvTCDUpdateTIERange(t, &tcd, hourSlot, 1);
      else if (hourSlot == tcd.tcdTIERange[1]) ok = SorvTCDUpdateTIERange(t, &tcd, hourSlot, 0);
      if (tcdIn) *tcdIn = tcd;
    } else if (t != wk->wkTCTFCluster) {
      // The month's only hour: the month leaves its chain with it.
      ok = SorvCAERecycle(t, false);
    } else {
      // The month is the head of the T-cluster chain. The head passes to the next T-cluster when
      // there is one, and this month's descriptor and hour entry are cleared instead of freeing
      // the cluster.
      const int64_t next = SorvCAENextGet(t);
      if (next >= 0 && SorvIsCluster(wk, static_cast<uint32_t>(next))) {
        if (!SorvTCTHeadHandOver(t, static_cast<uint32_t>(next))) return false;
      }
      if (!SorvTCDWrite(t, SorvTCD_t{})) {
        SorvLog(2, "%s[%d]() write tcd[%d] fail\n", kFile, __LINE__, static_cast<int>(t));
        return false;
      }
      if (!SorvTIEWrite(t, hourSlot, SorvTIE_t{})) {
        SorvLog(2, "%s[%d]() write tie[%d.%d] fail\n", kFile, __LINE__, static_cast<int>(t),
                static_cast<int>(hourSlot));
        return false;
      }
    }
    if (!SorvCAERecycle(i, true)) {
      SorvLog(2, "%s[%d]() caeRecycle[%d] fail\n", kFile, __LINE__, static_cast<int>(i));
      return false;
    }
    // The I-cluster is freed before a failure of the range update is returned.
    return ok;
  }
  SorvTIE_t tie;
  if (tieIn) {
    tie = *tieIn;
  } else if (!SorvTIERead(t, hourSlot, &tie)) {
    SorvLog(2, "%s[%d]() read tie[%d.%d] fail\n", kFile, __LINE__, static_cast<int>(t), static_cast<int>(hourSlot));
    return false;
  }
  if (i == tie.tieICTFCluster) {
    // The hour now starts at the next I-cluster of the chain.
    tie.tieICTFCluster = e.caeNext;
    if (!SorvTIEWrite(t, hourSlot, tie)) return false;
    if (tieIn) *tieIn = tie;
  }
  if (!SorvCAERecycle(i, true)) {
    SorvLog(2, "%s[%d]() caeRecycle[%d] fail\n", kFile, __LINE__, static_cast<int>(i));
    return false;
  }
  return true;
}

// Clears one slot and frees its data chain without touching the count, the descriptor or anything
// above. flush false lets a caller clearing many slots write the CAT cache once at the end.
bool SorvSIERecycleOnly(uint32_t i, uint32_t slot, const SorvSIE_t* sie, bool erase, bool flush) {
  if (!sie) {
    SorvAssert(false, "%s[%d]() sie is null\n", kFile, __LINE__);
    return false;
  }
  // Cleared before the chain is freed (see SorvSIERecycle).
  if (!SorvSIEWrite(i, slot, SorvSIE_t{})) {
    SorvLog(2, "%s[%d]() SorvSIEWrite(%d, %d) fail\n", kFile, __LINE__, static_cast<int>(i), static_cast<int>(slot));
    return false;
  }
  if (SorvIsCluster(SorvWorkGet(), sie->sieDCTFCluster) && !SorvDCTRecycle(sie->sieDCTFCluster, erase)) {
    SorvLog(2, "%s[%d]() SorvDCTRecycle(%d) fail\n", kFile, __LINE__, static_cast<int>(sie->sieDCTFCluster));
    return false;
  }
  if (!flush) return true;
  SorvLog(4, "%s[%d]() sie[%d.%d].dfirst[%d] catCacheFlush\n", kFile, __LINE__, static_cast<int>(i),
          static_cast<int>(slot), static_cast<int>(sie->sieDCTFCluster));
  return catCacheFlush();
}

bool SorvICDRecycleOnly(uint32_t i, const SorvICD_t* icd, bool erase, bool flush) {
  if (!icd) {
    SorvAssert(false, "%s[%d]() icd is null\n", kFile, __LINE__);
    return false;
  }
  // The count is bounded by the real slots, so a damaged count from the card still walks at most
  // secPerCluster - 1 slots.
  const uint32_t count = std::min(icd->icdSIECount, SorvSIESlots());
  for (uint32_t j = 0; j < count; ++j) {
    SorvSIE_t sie;
    if (!SorvSIERead(i, j, &sie)) {
      SorvLog(2, "%s[%d]() SorvSIERead(%d, %d) fail\n", kFile, __LINE__, static_cast<int>(i), static_cast<int>(j));
      return false;
    }
    // Unwritten or stale slots have no data chain of this cluster to free and are skipped.
    if (Written(sie, *icd) && !SorvSIERecycleOnly(i, j, &sie, erase, false)) {
      SorvLog(2, "%s[%d]() SorvSIERecycleOnly(%d, %d) fail\n", kFile, __LINE__, static_cast<int>(i),
              static_cast<int>(j));
      return false;
    }
  }
  // The descriptor is zeroed, but the I-cluster itself stays allocated and linked.
  if (!SorvICDWrite(i, SorvICD_t{})) {
    SorvLog(2, "%s[%d]() SorvICDWrite(%d) fail\n", kFile, __LINE__, static_cast<int>(i));
    return false;
  }
  if (!flush) return true;
  SorvLog(4, "%s[%d]() iCluster[%d] catCacheFlush\n", kFile, __LINE__, static_cast<int>(i));
  return catCacheFlush();
}

}  // namespace tavrin
