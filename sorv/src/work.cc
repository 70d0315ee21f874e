// work.cc: library state, handle tables, entry checks and the exports of
// version, drive choice, callbacks and cache sizes.
#include "work.h"

#include <memory>
#include <mutex>
#include <new>

#include "device.h"
#include "disk_format.h"
#include "sorv_log.h"

namespace tavrin {

namespace {

// All library state hangs off this one object. SorvWorkCreate resets it before allocating, so an
// old and a new state never exist together. The nothrow allocation returns null on failure.
std::unique_ptr<SorvWork_t> g_work;
std::atomic<bool> g_initialised{false};
std::atomic<uint8_t> g_appointDev{255};
SorvConfig_t g_policy{};
std::mutex g_cbLock;  // guards the two callback pairs
SorvFSStatusFun_t g_statusFun = nullptr;
int g_statusParam = 0;
SorvFSOpStatusFun_t g_opFun = nullptr;
int g_opParam = 0;
uint32_t g_maxFrame = 0;

std::mutex g_handleLock;
// The table holds three handle kinds. Each kind uses only the first kHandleSlots[kind] slots.
void* g_handles[3][32] = {};
SorvHandleOps g_handleOps[3];

}  // namespace

SorvWork_t* SorvWorkGet() { return g_work.get(); }

SorvWork_t* SorvWorkCreate() {
  g_work.reset();
  g_work.reset(new (std::nothrow) SorvWork_t());
  return g_work.get();
}

void SorvWorkFree() { g_work.reset(); }

bool SorvInitFlagGet() { return g_initialised.load(); }
void SorvInitFlagSet(bool on) { g_initialised.store(on); }
uint8_t SorvAppointedDevNO() { return g_appointDev.load(); }
const SorvConfig_t& SorvPolicyConfig() { return g_policy; }
void SorvPolicyConfigSet(const SorvConfig_t& cfg) { g_policy = cfg; }

void SorvStatusCallbackGet(SorvFSStatusFun_t* fun, int* param) {
  std::lock_guard<std::mutex> g(g_cbLock);
  *fun = g_statusFun;
  *param = g_statusParam;
}

void SorvOpStatusCallbackGet(SorvFSOpStatusFun_t* fun, int* param) {
  std::lock_guard<std::mutex> g(g_cbLock);
  *fun = g_opFun;
  *param = g_opParam;
}

uint32_t SorvMaxFrameSize() { return g_maxFrame; }
void SorvMaxFrameSizeSet(uint32_t size) { g_maxFrame = size; }

// Checks run in this order: not initialised, then a format in progress, then any stored device
// error.
int SorvEntryCheck() {
  SorvWork_t* wk = g_work.get();
  if (!g_initialised.load() || !wk || !wk->wkUsedFlag) return SORV_ERR_NOT_INIT;
  if (wk->wkFormatFlag.load()) return SORV_ERR_BUSY;
  if (wk->wkDevStatus != 0) return wk->wkDevStatus;
  return 0;
}

// When several kinds are open at once, writers win, then operate handles, then list handles.
int SorvBusyCheck() {
  if (SorvHandleAnyUsed(kHandleWriter)) return SORV_ERR_BUSY;
  if (SorvHandleAnyUsed(kHandleOperate)) return SORV_ERR_OPERATE_OPEN;
  if (SorvHandleAnyUsed(kHandleList)) return SORV_ERR_LIST_OPEN;
  return 0;
}

void SorvHandleRegister(SorvHandleKind kind, SorvHandleOps ops) {
  std::lock_guard<std::mutex> g(g_handleLock);
  g_handleOps[kind] = ops;
}

void* SorvHandleGet(SorvHandleKind kind, int slot) {
  std::lock_guard<std::mutex> g(g_handleLock);
  if (slot < 0 || slot >= kHandleSlots[kind]) return nullptr;
  return g_handles[kind][slot];
}

int SorvHandleSet(SorvHandleKind kind, int slot, void* record) {
  std::lock_guard<std::mutex> g(g_handleLock);
  if (slot < 0 || slot >= kHandleSlots[kind]) return SORV_ERR_PARAM;
  g_handles[kind][slot] = record;
  return 0;
}

void SorvHandleClear(SorvHandleKind kind, int slot) { SorvHandleSet(kind, slot, nullptr); }

bool SorvHandleAnyUsed(SorvHandleKind kind) {
  std::lock_guard<std::mutex> g(g_handleLock);
  for (int i = 0; i < kHandleSlots[kind]; ++i)
    if (g_handles[kind][i]) return true;
  return false;
}

void SorvHandleCloseAll() {
  for (int kind = 0; kind < 3; ++kind) {
    for (int slot = 0; slot < kHandleSlots[kind]; ++slot) {
      void (*close)(int) = nullptr;
      {
        std::lock_guard<std::mutex> g(g_handleLock);
        if (!g_handles[kind][slot]) continue;
        // The close function is copied under the lock and called after it is released. A close
        // that calls SorvHandleGet, Set or Clear then does not block on the non-recursive
        // g_handleLock. The slot is cleared afterwards whether or not a close was registered.
        close = g_handleOps[kind].close;
      }
      if (close) close(slot);
      SorvHandleClear(static_cast<SorvHandleKind>(kind), slot);
    }
  }
}

bool SorvRead(uint64_t addr, void* buf, size_t len) {
  SorvWork_t* wk = g_work.get();
  if (!wk) return false;
  // A read succeeds only when the device moves exactly len bytes. A short transfer counts as
  // failure.
  return SorvDevRead(&wk->wkDevMutex, wk->wkDevFD, addr, buf, len) == static_cast<int64_t>(len);
}

bool SorvWrite(uint64_t addr, const void* buf, size_t len) {
  SorvWork_t* wk = g_work.get();
  if (!wk) return false;
  return SorvDevWrite(&wk->wkDevMutex, wk->wkDevFD, addr, buf, len) == static_cast<int64_t>(len);
}

bool SorvBarrier() {
  SorvWork_t* wk = g_work.get();
  if (!wk) return false;
  // The sync takes the device mutex, so it cannot interleave with a read or write in progress on
  // the same descriptor.
  SorvLock lock(&wk->wkDevMutex);
  return SorvDevSync(wk->wkDevFD);
}

void SorvPrefetch(uint64_t addr, size_t len) {
  SorvWork_t* wk = g_work.get();
  if (wk) SorvDevPrefetch(wk->wkDevFD, addr, len);
}

bool SorvReadCached(uint64_t addr, void* buf, size_t len) {
  SorvWork_t* wk = g_work.get();
  return wk && SorvDevReadCached(&wk->wkDevMutex, wk->wkDevFD, addr, buf, len);
}

}  // namespace tavrin

using namespace tavrin;

extern "C" {

SORV_API uint32_t SorvVersionGet(void) { return SORV_VERSION; }

SORV_API int SorvAppointDevNO(uint8_t devNO) {
  g_appointDev.store(devNO);
  return 0;
}

SORV_API int SorvFSStatusFunSet(SorvFSStatusFun_t fun, int param) {
  std::lock_guard<std::mutex> g(g_cbLock);
  g_statusFun = fun;
  g_statusParam = param;
  return 0;
}

SORV_API int SorvFSOpStatusFunSet(SorvFSOpStatusFun_t fun, int param) {
  std::lock_guard<std::mutex> g(g_cbLock);
  g_opFun = fun;
  g_opParam = param;
  return 0;
}

SORV_API int SorvCacheSet(uint32_t catEntries, uint32_t titSlots, uint32_t sitSlots) {
  SorvWork_t* wk = g_work.get();
  if (!g_initialised.load() || !wk || !wk->wkUsedFlag) return SORV_ERR_NOT_INIT;
  // The CAT window must fill whole sectors at 8 bytes per entry. 64 entries (512 bytes) pass; 100
  // entries (800 bytes) are refused.
  if ((uint64_t{catEntries} * 8) % kSectorSize != 0) return SORV_ERR_PARAM;
  // A window whose size changes is dropped (unflushed) and allocated anew.
  auto resize = [](SorvMutex_t* m, uint32_t* num, std::vector<uint8_t>* buf, uint64_t bytes,
                   uint32_t want, int64_t* idx, int64_t* cluster) -> bool {
    SorvLock lock(m);
    // An unchanged count keeps the buffer and its cached contents. A changed count empties it and
    // marks the window index, and for TIT and SIT the cluster, as -1, so the next access reloads
    // it.
    if (*num == want) return true;
    buf->clear();
    buf->shrink_to_fit();
    *idx = -1;
    if (cluster) *cluster = -1;
    try {
      buf->assign(bytes, 0);
    } catch (const std::bad_alloc&) {
      return false;  // the old size stays recorded; a new size allocates again
    }
    *num = want;
    return true;
  };
  bool ok = resize(&wk->wkCATCacheMutex, &wk->wkCATCacheNum, &wk->wkCATCachePtr, uint64_t{catEntries} * 8,
                   catEntries, &wk->wkCATCacheIdx, nullptr);
  if (ok) wk->wkCATCacheDirty = false;
  // The windows are resized in order CAT, TIT, SIT, and a failure skips the rest. A count of zero
  // leaves that window empty, and TieWindow then fails every TIE read.
  ok = ok && resize(&wk->wkTITCacheMutex, &wk->wkTITCacheNum, &wk->wkTITCachePtr,
                    uint64_t{titSlots} * kSectorSize, titSlots, &wk->wkTITCacheIdx, &wk->wkTITCacheTCluster);
  ok = ok && resize(&wk->wkSITCacheMutex, &wk->wkSITCacheNum, &wk->wkSITCachePtr,
                    uint64_t{sitSlots} * kSectorSize, sitSlots, &wk->wkSITCacheIdx, &wk->wkSITCacheICluster);
  return ok ? 0 : SORV_ERR_NO_MEMORY;
}

}  // extern "C"
