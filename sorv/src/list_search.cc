// list_search.cc: list searches: the recorded months, the hours of a month,
// or the segments of an hour, as stored on the card.
#include <cstring>
#include <mutex>
#include <new>

#include "cat.h"
#include "disk_format.h"
#include "icluster.h"
#include "match.h"
#include "sorv_log.h"
#include "tcluster.h"
#include "work.h"

namespace tavrin {

namespace {

// Handles are slots 0..15 of the list handle table. kNone marks a cursor that has not been
// positioned yet, so the first Next call knows to start from the beginning.
constexpr int kLists = 16;
constexpr uint32_t kNone = 0xFFFFFFFFu;
// Opening and closing from several threads must not hand out one slot twice.
std::mutex g_slotLock;

// Cursor of one open list search. level picks the walk (0 months, 1 hours of monthCluster, 2
// segments of hourSlot). The cluster and index cursors start at kNone, and tcd, tie and icd hold
// the last records read. endFlag stays set after the first failed Next, so every later Next fails
// without reading the card.
struct SorvListSearch_t {
  uint8_t usedFlag = 0;
  uint8_t endFlag = 0;
  uint8_t level = 0;
  uint32_t monthCluster = 0;
  uint32_t hourSlot = 0;
  uint32_t tCluster = kNone;
  SorvTCD_t tcd{};
  uint32_t tieIdx = kNone;
  SorvTIE_t tie{};
  uint32_t iCluster = kNone;
  SorvICD_t icd{};
  uint32_t sieIdx = kNone;
};

// Null for a handle outside 0..kLists-1 or for an empty slot. Open uses this to find a free slot,
// and Next and Close use it to reject bad handles.
SorvListSearch_t* List(int h) {
  return h >= 0 && h < kLists ? static_cast<SorvListSearch_t*>(SorvHandleGet(kHandleList, h)) : nullptr;
}

// Runs under g_slotLock so it cannot race Open's slot scan. The slot is cleared before the delete,
// so the table never points at freed memory. Because it is the registered close operation for
// kHandleList, a close of all handles at shutdown also ends here.
void CloseSlot(int h) {
  std::lock_guard<std::mutex> g(g_slotLock);
  SorvListSearch_t* ls = List(h);
  if (!ls) return;
  SorvHandleClear(kHandleList, h);
  delete ls;
}

// Runs at static initialisation to register CloseSlot; the bool itself is never read.
const bool g_registered = [] {
  SorvHandleRegister(kHandleList, SorvHandleOps{CloseSlot});
  return true;
}();

// tCluster moves to t only when t is a cluster index, its TCD reads, and the TCD carries the TCD
// magic; on failure the cursor keeps its old cluster.
bool ReadTcd(SorvWork_t* wk, SorvListSearch_t* ls, uint32_t t) {
  if (!SorvIsCluster(wk, t) || !SorvTCDRead(t, &ls->tcd) || ls->tcd.tcdMagic != kTcdMagic) {
    SorvLog(2, "TCD[%d] is invalid\n", static_cast<int>(t));
    return false;
  }
  ls->tCluster = t;
  return true;
}

// The first call starts at the T chain head wkTCTFCluster; later calls follow the table's next
// link of the current month. A negative link or one at or past the cluster count ends the list.
// The item's bytes 0..3 hold the year (stored years count from 1970, so 46 gives 2016), byte 4 the
// month, and bytes 8..11 the month's cluster, which a level 1 or 2 Open takes as monthCluster.
bool NextMonth(SorvWork_t* wk, SorvListSearch_t* ls, uint8_t* item) {
  int64_t t = ls->tCluster == kNone ? int64_t{wk->wkTCTFCluster} : SorvCAENextGet(ls->tCluster);
  if (t < 0 || static_cast<uint64_t>(t) >= wk->wkClusterCount) return false;
  if (!ReadTcd(wk, ls, static_cast<uint32_t>(t))) return false;
  PutU32(item, ls->tcd.tcdYear + 1970u);
  item[4] = ls->tcd.tcdMonth;
  PutU32(item + 8, ls->tCluster);
  return true;
}

// Scans the month's TIE range inclusively, resuming one past the last slot reported. A TIE that
// cannot be read, or a slot at or past kTieSlots, ends the list. A wrong magic, or a flag that
// differs from the TCD's, only skips the slot. The slot maps to a day and hour: 743 gives day
// 743/24+1 = 31, hour 743%24 = 23. Bytes 4..7 carry the slot for use as hourSlot.
bool NextHour(SorvWork_t* wk, SorvListSearch_t* ls, uint8_t* item) {
  if (ls->tCluster == kNone && !ReadTcd(wk, ls, ls->monthCluster)) return false;
  uint32_t s = ls->tieIdx == kNone ? ls->tcd.tcdTIERange[0] : ls->tieIdx + 1;
  for (; s <= ls->tcd.tcdTIERange[1]; ++s) {
    // Stored before the read, so a skipped or failed slot is not visited again.
    ls->tieIdx = s;
    if (s >= kTieSlots || !SorvTIERead(ls->tCluster, s, &ls->tie)) {
      SorvLog(2, "TIE[%d.%d] is invalid\n", static_cast<int>(ls->tCluster), static_cast<int>(s));
      return false;
    }
    if (ls->tie.tieMagic != kTieMagic || ls->tie.tieFlag != ls->tcd.tcdFlag) continue;
    item[0] = static_cast<uint8_t>(s / 24 + 1);
    item[1] = static_cast<uint8_t>(s % 24);
    PutU32(item + 4, s);
    return true;
  }
  return false;
}

bool NextSegment(SorvWork_t* wk, SorvListSearch_t* ls, uint8_t* item) {
  if (ls->tCluster == kNone) {
    if (!ReadTcd(wk, ls, ls->monthCluster)) return false;
    ls->tieIdx = ls->hourSlot;
    if (ls->hourSlot >= kTieSlots || !SorvTIERead(ls->tCluster, ls->hourSlot, &ls->tie) ||
        ls->tie.tieFlag != ls->tcd.tcdFlag) {
      SorvLog(2, "TIE[%d.%d] is invalid\n", static_cast<int>(ls->tCluster), static_cast<int>(ls->hourSlot));
      return false;
    }
    ls->iCluster = ls->tie.tieICTFCluster;
    ls->sieIdx = kNone;
    if (!SorvIsCluster(wk, ls->iCluster)) return false;
    if (!SorvICDRead(ls->iCluster, &ls->icd)) {
      SorvLog(2, "ICD[%d.%d.%d] is invalid\n", static_cast<int>(ls->tCluster), static_cast<int>(ls->tieIdx),
              static_cast<int>(ls->iCluster));
      return false;
    }
  }
  // Bounded by the cluster count, so a chain that loops back on itself still ends.
  for (uint32_t steps = 0; steps < wk->wkClusterCount; ++steps) {
    // A count larger than the slots of a cluster is clamped, so the SIE index never runs past the
    // cluster.
    const uint32_t count = std::min(ls->icd.icdSIECount, SorvSIESlots());
    for (;;) {
      const uint32_t j = ls->sieIdx == kNone ? 0 : ls->sieIdx + 1;
      if (j >= count) break;
      ls->sieIdx = j;
      SorvSIE_t sie;
      if (!SorvSIERead(ls->iCluster, j, &sie)) {
        SorvLog(2, "sie[%d.%d.%d.%d] is invalid\n", static_cast<int>(ls->tCluster), static_cast<int>(ls->tieIdx),
                static_cast<int>(ls->iCluster), static_cast<int>(j));
        return false;
      }
      // Stale or foreign SIEs are skipped and do not end the list.
      if (sie.sieMagic != kSieMagic || sie.sieFlag != ls->icd.icdFlag) continue;
      SorvSegmentInfo_t info;
      // The record is copied in from the caller's buffer first. Bytes that SorvSegmentInfoFill
      // does not set keep the caller's values, and memcpy also serves a caller buffer of any
      // alignment.
      std::memcpy(&info, item, sizeof info);  // bytes the record does not name stay as they were
      SorvSegmentInfoFill(sie, SorvSegmentPos_t{ls->tCluster, ls->tieIdx, ls->iCluster, j}, &info);
      std::memcpy(item, &info, sizeof info);
      return true;
    }
    const int64_t next = SorvCAENextGet(ls->iCluster);
    // Reset so the next cluster is scanned from SIE 0.
    ls->sieIdx = kNone;
    // A link to cluster 0 also ends the chain; cluster 0 is the file-system entry of the table.
    if (next < 0 || static_cast<uint64_t>(next) >= wk->wkClusterCount || next == 0) return false;
    ls->iCluster = static_cast<uint32_t>(next);
    if (!SorvICDRead(ls->iCluster, &ls->icd)) {
      SorvLog(2, "ICD[%d.%d.%d] is invalid\n", static_cast<int>(ls->tCluster), static_cast<int>(ls->tieIdx),
              static_cast<int>(ls->iCluster));
      return false;
    }
  }
  return false;
}

}  // namespace

}  // namespace tavrin

using namespace tavrin;

extern "C" {

// level must be 0..2. monthCluster and hourSlot are only checked by the first Next of a level 1 or
// 2 search. Under g_slotLock the lowest free slot is taken; when all 16 are in use the result is
// SORV_ERR_FAIL.
SORV_API int SorvListSearchOpen(int* handle, int8_t level, uint32_t monthCluster, uint32_t hourSlot) {
  if (int r = SorvEntryCheck()) return r;
  if (!handle || level < 0 || level > 2) return SORV_ERR_PARAM;
  std::lock_guard<std::mutex> g(g_slotLock);
  int slot = -1;
  for (int i = 0; i < kLists && slot < 0; ++i)
    if (!List(i)) slot = i;
  if (slot < 0) return SORV_ERR_FAIL;
  auto* ls = new (std::nothrow) SorvListSearch_t();
  if (!ls) return SORV_ERR_NO_MEMORY;
  ls->usedFlag = 1;
  ls->level = static_cast<uint8_t>(level);
  ls->monthCluster = monthCluster;
  ls->hourSlot = hourSlot;
  SorvHandleSet(kHandleList, slot, ls);
  *handle = slot;
  return 0;
}

// Does not take g_slotLock. Once a walk fails it stays ended, and Next returns SORV_ERR_FAIL until
// the handle is closed.
SORV_API int SorvListSearchNext(int handle, void* item) {
  SorvListSearch_t* ls = List(handle);
  SorvWork_t* wk = SorvWorkGet();
  if (!ls || !item) return SORV_ERR_PARAM;
  if (ls->endFlag || !wk) return SORV_ERR_FAIL;
  uint8_t* out = static_cast<uint8_t*>(item);
  bool ok = ls->level == 0 ? NextMonth(wk, ls, out) : ls->level == 1 ? NextHour(wk, ls, out) : NextSegment(wk, ls, out);
  if (!ok) {
    ls->endFlag = 1;
    return SORV_ERR_FAIL;
  }
  return 0;
}

// Refuses with SORV_ERR_NOT_INIT when nothing is mounted, before the handle is checked.
SORV_API int SorvListSearchClose(int handle) {
  SorvWork_t* wk = SorvWorkGet();
  if (!SorvInitFlagGet() || !wk || !wk->wkUsedFlag) return SORV_ERR_NOT_INIT;
  if (!List(handle)) return SORV_ERR_PARAM;
  CloseSlot(handle);
  return 0;
}

}  // extern "C"
