// work.h: the process-wide library state: the work record of the mounted
// card, the library globals beside it, the handle tables and the common
// entry checks every export makes.
#ifndef SORV_SRC_WORK_H_
#define SORV_SRC_WORK_H_

#include <atomic>
#include <cstdint>
#include <vector>

#include "sorv.h"
#include "sorv_mutex.h"

namespace tavrin {

// Reserved black-box record: kept on the card, never filled.
struct SorvBlackBox_t {
  uint8_t bbReserved[16];
};

struct SorvWork_t {
  uint8_t wkUsedFlag = 0;
  uint32_t wkBytesPerSec = 0;
  uint32_t wkSecPerCluster = 0;
  uint32_t wkClusterSize = 0;
  uint32_t wkClusterCount = 0;
  uint32_t wkFClusterCount = 0;
  uint32_t wkBClusterCount = 0;
  uint32_t wkAClusterFirst = 0;
  uint8_t wkCATNum = 0;
  uint32_t wkCATClusterCount = 0;
  uint32_t wkCATFCluster[SORV_MAX_CAT_COUNT] = {};
  uint32_t wkTCTFCluster = 0;
  uint32_t wkBBoxCluster = 0;
  uint32_t wkBBoxIndex[4] = {};
  uint8_t wkBBoxCurIndex = 0;
  SorvBlackBox_t wkBBox = {};
  SorvMutex_t wkDevMutex;
  int wkDevFD = -1;
  int wkDevStatus = 0;
  uint8_t wkDevNO = 0;
  uint8_t wkDevErrorStatus = 0;
  uint8_t wkLowSpaceFlag = 0;
  // Read by the Stop and ProgressGet exports from another thread.
  std::atomic<uint8_t> wkFormatFlag{0};
  std::atomic<uint32_t> wkFormatRange{0};
  std::atomic<uint32_t> wkFormatPos{0};
  SorvTime_t wkLastSIEStartTime = 0;
  // Bumped when something may have become recyclable (a segment closed, an
  // unlock); a recycling pass that found nothing is not repeated before.
  std::atomic<uint64_t> wkRecycleEpoch{0};
  uint64_t wkRecycleFruitless = ~0ull;

  SorvMutex_t wkCATCacheMutex;
  uint32_t wkCATCacheNum = 0;
  std::vector<uint8_t> wkCATCachePtr;
  int64_t wkCATCacheIdx = -1;
  bool wkCATCacheDirty = false;  // the window differs from what was read

  SorvMutex_t wkTITCacheMutex;
  int64_t wkTITCacheTCluster = -1;
  uint32_t wkTITCacheNum = 0;
  std::vector<uint8_t> wkTITCachePtr;
  int64_t wkTITCacheIdx = -1;

  SorvMutex_t wkSITCacheMutex;
  int64_t wkSITCacheICluster = -1;
  uint32_t wkSITCacheNum = 0;
  std::vector<uint8_t> wkSITCachePtr;
  int64_t wkSITCacheIdx = -1;
};

// The work record, or null when none exists.
SorvWork_t* SorvWorkGet();
// Replaces the work record with a fresh one (null when out of memory).
SorvWork_t* SorvWorkCreate();
void SorvWorkFree();

bool SorvInitFlagGet();
void SorvInitFlagSet(bool on);
uint8_t SorvAppointedDevNO();
const SorvConfig_t& SorvPolicyConfig();
void SorvPolicyConfigSet(const SorvConfig_t& cfg);
void SorvStatusCallbackGet(SorvFSStatusFun_t* fun, int* param);
void SorvOpStatusCallbackGet(SorvFSOpStatusFun_t* fun, int* param);
uint32_t SorvMaxFrameSize();
void SorvMaxFrameSizeSet(uint32_t size);

// True when c is a cluster number of the mounted card (non-zero, below the
// cluster count); every other value is a marker.
inline bool SorvIsCluster(const SorvWork_t* wk, uint32_t c) {
  return wk && c != 0 && c < wk->wkClusterCount;
}
inline uint64_t SorvClusterAddr(const SorvWork_t* wk, uint32_t c) {
  return uint64_t{c} * wk->wkClusterSize;
}

// Common entry checks: not initialised -25, formatting -7, sticky status.
int SorvEntryCheck();
// Busy tests before whole-card operations: writer -7, read handle -12,
// list search -13.
int SorvBusyCheck();

// Handle tables. Each slot holds a record while it is open; the records are
// owned by the modules that define them, which register how to close one.
enum SorvHandleKind { kHandleWriter = 0, kHandleOperate = 1, kHandleList = 2 };
inline constexpr int kHandleSlots[3] = {16, 32, 16};

struct SorvHandleOps {
  // Closes the open record in the slot (writer stop, read handle close, list close).
  void (*close)(int slot) = nullptr;
};
void SorvHandleRegister(SorvHandleKind kind, SorvHandleOps ops);
void* SorvHandleGet(SorvHandleKind kind, int slot);
// Stores a record in a free slot: 0, -2 for a slot out of range.
int SorvHandleSet(SorvHandleKind kind, int slot, void* record);
void SorvHandleClear(SorvHandleKind kind, int slot);
bool SorvHandleAnyUsed(SorvHandleKind kind);
// Closes every open record of every table (unmount).
void SorvHandleCloseAll();

// Device I/O on the mounted card under the device mutex; false on failure.
bool SorvRead(uint64_t addr, void* buf, size_t len);
bool SorvWrite(uint64_t addr, const void* buf, size_t len);
// Ordering barrier on the mounted card.
bool SorvBarrier();
// Read-ahead hint for a range of the card about to be read or written in parts.
void SorvPrefetch(uint64_t addr, size_t len);
// Whole sectors read only if they are all in memory now; false otherwise.
bool SorvReadCached(uint64_t addr, void* buf, size_t len);

}  // namespace tavrin

#endif  // SORV_SRC_WORK_H_
