// cat.cc: cluster allocation table window, allocation and chains.
#include "cat.h"

#include <cstring>
#include <vector>

#include "disk_format.h"
#include "sorv_log.h"
#include "work.h"

namespace tavrin {

namespace {

constexpr const char* kFile = "SorvCAT";

// The window must exist and its buffer must hold exactly wkCATCacheNum 8-byte entries. Otherwise
// the assert is logged and every caller fails.
bool WindowUsable(SorvWork_t* wk) {
  bool ok = wk->wkCATCacheNum != 0 && wk->wkCATCachePtr.size() == uint64_t{wk->wkCATCacheNum} * 8;
  SorvAssert(ok, "%s[%d](ptr=0x%zx, num=%d)\n", kFile, __LINE__, wk->wkCATCachePtr.size(),
             static_cast<int>(wk->wkCATCacheNum));
  return ok;
}

// The first table copy begins at byte wkClusterSize, and window w starts w*wkCATCacheNum entries
// in. For example, with 1024 entries per window, w=2 sits 16384 bytes past it.
uint64_t WindowAddr(SorvWork_t* wk, uint64_t w) {
  return uint64_t{wk->wkClusterSize} + w * wk->wkCATCacheNum * 8;
}

// Entry bytes of a cluster in the loaded window, or null.
uint8_t* EntryPtr(uint32_t cluster) {
  SorvWork_t* wk = SorvWorkGet();
  if (!wk || cluster >= wk->wkClusterCount) return nullptr;
  // May switch windows, flushing the old one first. The pointer stays valid only until the next
  // load.
  if (!catCacheLoad(cluster)) return nullptr;
  return wk->wkCATCachePtr.data() + uint64_t{cluster % wk->wkCATCacheNum} * 8;
}

// Head and tail markers per chain kind, used for a one-cluster chain and for the end of a chain.
struct ChainMarkers {
  uint32_t head, tail;
};
constexpr ChainMarkers kT{kCaeTctHead, kCaeTctTail};
constexpr ChainMarkers kI{kCaeIctHead, kCaeIctTail};
constexpr ChainMarkers kD{kCaeDctHead, kCaeDctTail};

// Takes a free cluster and either appends it after prev or starts a new chain carrying head and
// tail markers. flush chooses between writing through to the card and changing only the window.
int64_t ChainAlloc(uint32_t prev, bool flush, ChainMarkers m) {
  SorvWork_t* wk = SorvWorkGet();
  if (!wk) return kNoCluster;
  SorvLock lock(&wk->wkCATCacheMutex);
  int64_t c = SorvCAEAlloc();
  if (c <= 0) return kNoCluster;
  const uint32_t cl = static_cast<uint32_t>(c);
  bool ok;
  // Linking replaces prev's next, its old tail marker, with the new cluster.
  if (SorvIsCluster(wk, prev)) {
    ok = SorvCAELink(prev, cl, m.tail, flush);
  } else {
    SorvCAE_t e{m.head, m.tail};
    ok = flush ? SorvCAEWrite(cl, e) : SorvCAESet(cl, e);
  }
  if (!ok) {
    // Not linked: the cluster stays free.
    wk->wkFClusterCount++;
    return kNoCluster;
  }
  return c;
}

// Follows prev or next links until the neighbour is not a cluster. A self link, or more than
// wkClusterCount steps, is logged as invalid and gives kNoCluster.
int64_t ChainEnd(uint32_t cluster, bool forward) {
  SorvWork_t* wk = SorvWorkGet();
  if (!wk) return kNoCluster;
  SorvLock lock(&wk->wkCATCacheMutex);
  if (!SorvIsCluster(wk, cluster)) return kNoCluster;
  uint32_t c = cluster;
  // A sound chain has fewer links than there are clusters; more means a cycle.
  for (uint32_t steps = 0; steps <= wk->wkClusterCount; ++steps) {
    SorvCAE_t e;
    if (!SorvCAERead(c, &e)) return kNoCluster;
    const uint32_t n = forward ? e.caeNext : e.caePrev;
    if (n == c) {
      SorvLog(2, "%s[%d]() idx=%d is invalid\n", kFile, __LINE__, static_cast<int>(c));
      return kNoCluster;
    }
    if (!SorvIsCluster(wk, n)) return c;
    c = n;
  }
  SorvLog(2, "%s[%d]() idx=%d is invalid\n", kFile, __LINE__, static_cast<int>(cluster));
  return kNoCluster;
}

}  // namespace

// The window index is cluster / wkCATCacheNum. When that window is already loaded, the call
// returns without a read.
bool catCacheLoad(uint32_t cluster) {
  SorvWork_t* wk = SorvWorkGet();
  if (!wk) return false;
  SorvLock lock(&wk->wkCATCacheMutex);
  if (!WindowUsable(wk)) return false;
  const int64_t w = cluster / wk->wkCATCacheNum;
  if (w == wk->wkCATCacheIdx) return true;
  SorvLog(4, "%s[%d]() catCacheFlush, and reload catCacheIdx[%d]\n", kFile, __LINE__, static_cast<int>(w));
  if (wk->wkCATCacheIdx >= 0 && wk->wkCATCacheDirty && !catCacheFlush()) {
    // A window whose changes could not be written stays: dropping it would
    // lose allocations the card has not seen.
    SorvLog(2, "%s[%d]() flush fail, keep catCacheIdx[%d]\n", kFile, __LINE__,
            static_cast<int>(wk->wkCATCacheIdx));
    return false;
  }
  // After a failed read the window is marked unloaded, so the next call retries instead of using
  // partial bytes.
  if (!SorvRead(WindowAddr(wk, static_cast<uint64_t>(w)), wk->wkCATCachePtr.data(), wk->wkCATCachePtr.size())) {
    SorvLog(2, "%s[%d]() read error\n", kFile, __LINE__);
    wk->wkCATCacheIdx = -1;
    wk->wkCATCacheDirty = false;
    return false;
  }
  wk->wkCATCacheIdx = w;
  wk->wkCATCacheDirty = false;
  return true;
}

bool catCacheFlush() {
  SorvWork_t* wk = SorvWorkGet();
  if (!wk) return false;
  SorvLock lock(&wk->wkCATCacheMutex);
  if (!WindowUsable(wk)) return false;
  // Without a loaded window there is nothing to flush, and false is returned.
  if (wk->wkCATCacheIdx < 0) return false;
  if (!wk->wkCATCacheDirty) return true;  // nothing changed since the read
  const uint64_t base = WindowAddr(wk, static_cast<uint64_t>(wk->wkCATCacheIdx));
  uint8_t sector[kSectorSize];
  // Each sector is read back and compared, so only sectors that differ from the card are written.
  const size_t sectors = wk->wkCATCachePtr.size() / kSectorSize;
  bool ordered = false;
  for (size_t i = 0; i < sectors; ++i) {
    const uint8_t* mine = wk->wkCATCachePtr.data() + i * kSectorSize;
    if (!SorvRead(base + i * kSectorSize, sector, kSectorSize)) return false;
    if (std::memcmp(sector, mine, kSectorSize) == 0) continue;
    // The records written before (cleared references, new descriptors) reach
    // the card before the table that frees or links the clusters they name.
    if (!ordered && !SorvBarrier()) return false;
    ordered = true;
    if (!SorvWrite(base + i * kSectorSize, mine, kSectorSize)) {
      SorvLog(2, "%s[%d](catCacheIdx=%d, idx=%d) write fail\n", kFile, __LINE__,
              static_cast<int>(wk->wkCATCacheIdx), static_cast<int>(i));
      return false;
    }
    SorvLog(4, "%s[%d](catCacheIdx=%d, idx=%d)\n", kFile, __LINE__, static_cast<int>(wk->wkCATCacheIdx),
            static_cast<int>(i));
  }
  wk->wkCATCacheDirty = false;
  return true;
}

// Decodes from the window, loading it if needed; out-of-range clusters fail.
bool SorvCAERead(uint32_t cluster, SorvCAE_t* out) {
  SorvWork_t* wk = SorvWorkGet();
  if (!wk || !out) return false;
  SorvLock lock(&wk->wkCATCacheMutex);
  const uint8_t* p = EntryPtr(cluster);
  if (!p) return false;
  Decode(p, out);
  return true;
}

int64_t SorvCAEPrevGet(uint32_t cluster) {
  SorvCAE_t e;
  return SorvCAERead(cluster, &e) ? int64_t{e.caePrev} : -1;
}

int64_t SorvCAENextGet(uint32_t cluster) {
  SorvCAE_t e;
  return SorvCAERead(cluster, &e) ? int64_t{e.caeNext} : -1;
}

// Changes only the window and marks it dirty. The card sees the change at the next flush or window
// switch.
bool SorvCAESet(uint32_t cluster, const SorvCAE_t& e) {
  SorvWork_t* wk = SorvWorkGet();
  if (!wk) return false;
  SorvLock lock(&wk->wkCATCacheMutex);
  uint8_t* p = EntryPtr(cluster);
  if (!p) return false;
  Encode(e, p);
  wk->wkCATCacheDirty = true;
  return true;
}

bool SorvCAEPrevSet(uint32_t cluster, uint32_t value) {
  SorvWork_t* wk = SorvWorkGet();
  if (!wk) return false;
  SorvLock lock(&wk->wkCATCacheMutex);
  uint8_t* p = EntryPtr(cluster);
  if (!p) return false;
  // prev occupies the first four bytes of an entry and next the last four.
  PutU32(p, value);
  wk->wkCATCacheDirty = true;
  return true;
}

bool SorvCAENextSet(uint32_t cluster, uint32_t value) {
  SorvWork_t* wk = SorvWorkGet();
  if (!wk) return false;
  SorvLock lock(&wk->wkCATCacheMutex);
  uint8_t* p = EntryPtr(cluster);
  if (!p) return false;
  PutU32(p + 4, value);
  wk->wkCATCacheDirty = true;
  return true;
}

// Writes the 8 bytes straight to the first table copy at wkClusterSize + cluster*8, then mirrors
// them into the window.
bool SorvCAEWrite(uint32_t cluster, const SorvCAE_t& e) {
  SorvWork_t* wk = SorvWorkGet();
  if (!wk || cluster >= wk->wkClusterCount) return false;
  SorvLock lock(&wk->wkCATCacheMutex);
  uint8_t bytes[8];
  Encode(e, bytes);
  if (!SorvWrite(uint64_t{wk->wkClusterSize} + uint64_t{cluster} * 8, bytes, 8)) return false;
  uint8_t* p = EntryPtr(cluster);
  if (!p) return false;
  // The card already holds these bytes: the window stays as clean as it was.
  std::memcpy(p, bytes, 8);
  return true;
}

// Scans at most one round from the last allocation cursor, wrapping at the end and skipping
// cluster 0; a free entry has prev and next both 0. For example, cursor 10 with cluster 11 free
// returns 11 quietly, while a hit farther away also logs the jump.
int64_t SorvCAEAlloc() {
  SorvWork_t* wk = SorvWorkGet();
  if (!wk) return kNoCluster;
  SorvLock lock(&wk->wkCATCacheMutex);
  if (wk->wkFClusterCount == 0 || wk->wkClusterCount == 0) return kNoCluster;
  const uint32_t cursor = wk->wkAClusterFirst < wk->wkClusterCount ? wk->wkAClusterFirst : 0;
  uint32_t c = cursor;
  // One round at most: a free count that disagrees with the table ends here.
  for (uint32_t i = 0; i < wk->wkClusterCount; ++i) {
    SorvCAE_t e;
    if (!SorvCAERead(c, &e)) return kNoCluster;
    if (e.caePrev == 0 && e.caeNext == 0 && c != 0) {
      if (c != cursor + 1) {
        SorvLog(4, "SorvCAEAlloc() ========================================\n");
        SorvLog(4, "SorvCAEAlloc() return %d, prev is %d\n", static_cast<int>(c), static_cast<int>(cursor));
      }
      wk->wkFClusterCount--;
      // The cursor moves to the returned cluster, so the next search starts there.
      wk->wkAClusterFirst = c;
      SorvLog(4, "SorvCAEAlloc() return %d\n", static_cast<int>(c));
      return c;
    }
    c = c + 1 == wk->wkClusterCount ? 0 : c + 1;
  }
  SorvLog(2, "SorvCAEAlloc() no free cluster, fCount=%d\n", static_cast<int>(wk->wkFClusterCount));
  return kNoCluster;
}

// Sets prev's next first, then the new cluster's back link and tail marker. Only the window
// changes unless flush is set.
bool SorvCAELink(uint32_t prev, uint32_t cluster, uint32_t tailMarker, bool flush) {
  SorvWork_t* wk = SorvWorkGet();
  if (!wk) return false;
  SorvLock lock(&wk->wkCATCacheMutex);
  if (!SorvCAENextSet(prev, cluster)) return false;
  if (!SorvCAESet(cluster, SorvCAE_t{prev, tailMarker})) return false;
  return flush ? catCacheFlush() : true;
}

int64_t SorvTClusterAlloc(uint32_t prev, bool flush) { return ChainAlloc(prev, flush, kT); }
int64_t SorvIClusterAlloc(uint32_t prev, bool flush) { return ChainAlloc(prev, flush, kI); }
int64_t SorvDClusterAlloc(uint32_t prev, bool flush) { return ChainAlloc(prev, flush, kD); }

// Frees one cluster and splices its neighbours together, skipping self links. The free count rises
// only when every update succeeds.
bool SorvCAERecycle(uint32_t cluster, bool flush) {
  SorvWork_t* wk = SorvWorkGet();
  if (!wk) return false;
  SorvLock lock(&wk->wkCATCacheMutex);
  SorvCAE_t e;
  if (!SorvCAERead(cluster, &e)) return false;
  if (!SorvCAESet(cluster, SorvCAE_t{0, 0})) return false;
  bool ok = true;
  if (SorvIsCluster(wk, e.caePrev) && e.caePrev != cluster) ok = SorvCAENextSet(e.caePrev, e.caeNext) && ok;
  if (SorvIsCluster(wk, e.caeNext) && e.caeNext != cluster) ok = SorvCAEPrevSet(e.caeNext, e.caePrev) && ok;
  if (!ok) return false;
  wk->wkFClusterCount++;
  return flush ? catCacheFlush() : true;
}

// Frees the cluster and every cluster after it in its chain, then makes its predecessor the new
// end.
bool SorvCATRecycle(uint32_t cluster) {
  SorvWork_t* wk = SorvWorkGet();
  if (!wk) return false;
  SorvLock lock(&wk->wkCATCacheMutex);
  SorvCAE_t first;
  if (!SorvIsCluster(wk, cluster) || !SorvCAERead(cluster, &first)) return false;
  const uint32_t p = first.caePrev;
  uint32_t c = cluster;
  uint32_t n = first.caeNext;
  for (uint32_t steps = 0; steps < wk->wkClusterCount; ++steps) {
    SorvCAE_t e;
    if (!SorvCAERead(c, &e)) return false;
    if (e.caePrev == 0 && e.caeNext == 0) break;  // already free: a damaged link ends here
    n = e.caeNext;
    if (!SorvCAESet(c, SorvCAE_t{0, 0})) return false;
    wk->wkFClusterCount++;
    // A next that is not a cluster, such as a tail marker, or a self link ends the walk, and n
    // keeps that value.
    if (!SorvIsCluster(wk, n) || n == c) break;
    c = n;
  }
  if (SorvIsCluster(wk, p) && p != cluster) {
    // Normally n is the freed run's tail marker, which moves onto the predecessor.
    uint32_t tail = n;
    if (SorvIsCluster(wk, tail)) {
      // The walk was cut short (a loop or a free cluster): end the chain with
      // the tail marker that belongs to its head marker.
      const int64_t head = SorvChainFirst(p);
      const int64_t mark = head >= 0 ? SorvCAEPrevGet(static_cast<uint32_t>(head)) : -1;
      tail = mark >= 0 ? SorvTailMarkerOf(static_cast<uint32_t>(mark)) : kCaeDctTail;
    }
    if (!SorvCAENextSet(p, tail)) return false;
  }
  return catCacheFlush();
}

int64_t SorvChainFirst(uint32_t cluster) { return ChainEnd(cluster, false); }
int64_t SorvChainLast(uint32_t cluster) { return ChainEnd(cluster, true); }

// Unreadable or out-of-range clusters report kStateOut.
int SorvClusterState(uint32_t cluster) {
  SorvCAE_t e;
  if (!SorvCAERead(cluster, &e)) return kStateOut;
  if (e.caePrev == 0 && e.caeNext == 0) return kStateFree;
  if (e.caePrev == kCaeBadPrev && e.caeNext == kCaeBadNext) return kStateBad;
  return kStateUsed;
}

// Fixed markers are checked first. For chains, the kind comes from the tail marker at the chain's
// end; data chains and unknown tails fall to kKindUsed.
int SorvClusterKind(uint32_t cluster) {
  SorvCAE_t e;
  if (!SorvCAERead(cluster, &e)) return kKindUnknown;
  if (e.caePrev == kCaeFsysPrev && e.caeNext == kCaeFsysNext) return kKindHeader;
  if (e.caePrev == kCaeBBoxPrev && e.caeNext == kCaeBBoxNext) return kKindBBox;
  if (e.caePrev == kCaeBadPrev && e.caeNext == kCaeBadNext) return kKindBad;
  if (e.caePrev == 0 && e.caeNext == 0) return kKindFreeCluster;
  const int64_t last = SorvChainLast(cluster);
  if (last < 0) return kKindUnknown;
  switch (static_cast<uint32_t>(SorvCAENextGet(static_cast<uint32_t>(last)))) {
    case kCaeCatTail: return kKindCat;
    case kCaeTctTail: return kKindTCluster;
    case kCaeIctTail: return kKindICluster;
    default: return kKindUsed;
  }
}

// Rebuilds every table copy from scratch: the header, each copy's own chain, the first T-cluster
// and the black box. All other entries are zero, which means free.
bool SorvCATBuild() {
  SorvWork_t* wk = SorvWorkGet();
  if (!wk) return false;
  SorvLock lock(&wk->wkCATCacheMutex);
  const uint32_t n = wk->wkCATClusterCount;
  // The build's image must cover every cluster up to the first T-cluster; on
  // large cards that is more than the window, so a larger one is used.
  uint64_t entries = wk->wkCATCacheNum;
  const uint64_t needed = uint64_t{wk->wkTCTFCluster} + 1;
  // Rounded up to a multiple of 64 entries. For example, a window of 512 with the first T-cluster
  // at 700 needs 701, giving 704.
  if (entries < needed) entries = (needed + 63) / 64 * 64;
  std::vector<uint8_t> image;
  try {
    image.assign(entries * 8, 0);
  } catch (const std::bad_alloc&) {
    return false;
  }
  // The loaded window no longer matches the card, so it is dropped without a flush.
  wk->wkCATCacheIdx = -1;
  wk->wkCATCacheDirty = false;
  auto set = [&](uint64_t c, uint32_t prev, uint32_t next) {
    Encode(SorvCAE_t{prev, next}, image.data() + c * 8);
  };
  set(0, kCaeFsysPrev, kCaeFsysNext);
  for (uint32_t k = 0; k < wk->wkCATNum; ++k) {
    const uint32_t first = wk->wkCATFCluster[k];
    for (uint32_t i = 0; i < n; ++i) {
      const uint32_t c = first + i;
      set(c, i == 0 ? kCaeCatHead : c - 1, i + 1 == n ? kCaeCatTail : c + 1);
    }
  }
  set(wk->wkTCTFCluster, kCaeTctHead, kCaeTctTail);
  set(wk->wkBBoxCluster, kCaeBBoxPrev, kCaeBBoxNext);

  const uint64_t copyBytes = uint64_t{n} * wk->wkClusterSize;
  // The image may be shorter than a copy, so the rest is filled with zeros in 8192-byte writes.
  const uint64_t head = std::min<uint64_t>(image.size(), copyBytes);
  static const std::vector<uint8_t> zeros(8192, 0);
  for (uint32_t k = 0; k < wk->wkCATNum; ++k) {
    const uint64_t base = SorvClusterAddr(wk, wk->wkCATFCluster[k]);
    if (!SorvWrite(base, image.data(), head)) return false;
    for (uint64_t off = head; off < copyBytes;) {
      const uint64_t len = std::min<uint64_t>(zeros.size(), copyBytes - off);
      if (!SorvWrite(base + off, zeros.data(), len)) return false;
      off += len;
    }
    // Counts one step of format progress per copy written.
    wk->wkFormatPos++;
  }
  return true;
}

// zero supplies the sector that is written repeatedly; null means all zeros.
bool SorvClusterErase(uint32_t cluster, const uint8_t* zero) {
  SorvWork_t* wk = SorvWorkGet();
  if (!wk || cluster >= wk->wkClusterCount) return false;
  static const uint8_t kZero[kSectorSize] = {};
  const uint8_t* z = zero ? zero : kZero;
  const uint64_t base = SorvClusterAddr(wk, cluster);
  // The TIE and SIE windows must not keep what is being erased.
  {
    SorvLock l(&wk->wkTITCacheMutex);
    // Resetting both the cluster and the index makes the next TIE access reload from the card.
    if (wk->wkTITCacheTCluster == cluster) wk->wkTITCacheTCluster = wk->wkTITCacheIdx = -1;
  }
  {
    SorvLock l(&wk->wkSITCacheMutex);
    if (wk->wkSITCacheICluster == cluster) wk->wkSITCacheICluster = wk->wkSITCacheIdx = -1;
  }
  for (uint32_t s = 0; s < wk->wkSecPerCluster; ++s)
    if (!SorvWrite(base + uint64_t{s} * kSectorSize, z, kSectorSize)) return false;
  return true;
}

// Writes only the cluster's last sector, which the walker reads as the descriptor.
// SorvClusterAddr(cluster+1) minus one sector is that sector's address.
bool SorvClusterKeyErase(uint32_t cluster, const uint8_t* zero) {
  SorvWork_t* wk = SorvWorkGet();
  if (!wk || cluster >= wk->wkClusterCount) return false;
  static const uint8_t kZero[kSectorSize] = {};
  return SorvWrite(SorvClusterAddr(wk, cluster + 1) - kSectorSize, zero ? zero : kZero, kSectorSize);
}

}  // namespace tavrin
