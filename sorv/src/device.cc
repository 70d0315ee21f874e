// device.cc: drive handles and sector I/O through the bounce sector.
#include "device.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>

#include "disk_format.h"
#include "drives.h"
#include "sorv_log.h"
#include "work.h"

namespace tavrin {

namespace {

std::mutex g_tableLock;  // guards g_devs and g_opener
std::shared_ptr<DevBackend> g_devs[kMaxDrives];
DevOpener g_opener;
// Set by every write, cleared by the barrier that follows: a barrier with
// nothing written since the last one is skipped.
std::atomic<bool> g_unsynced[kMaxDrives];

// One bounce sector shared by all device I/O, used under the device mutex.
alignas(8) uint8_t g_bounce[kSectorSize];

// Sectors lately written through a partial head or tail, and the last
// sector of each run, as they stand on the card: the next partial write
// into one of them (the following append of a payload run, the next update
// of a descriptor) needs no read-back. Every write updates the copies it
// overlaps; a failed one drops them.
struct CachedSector {
  int handle = -1;
  uint64_t addr = 0;
  uint64_t used = 0;  // age for replacement; 0 = empty
  uint8_t bytes[kSectorSize];
};
constexpr size_t kCachedSectors = 128;  // covers 16 writers' tails, entries and descriptors
std::mutex g_cacheLock;                  // guards g_cache and g_cacheClock; taken last
CachedSector g_cache[kCachedSectors];
uint64_t g_cacheClock = 0;

std::shared_ptr<DevBackend> Backend(int handle) {
  std::lock_guard<std::mutex> g(g_tableLock);
  if (handle < 0 || handle >= kMaxDrives) return nullptr;
  return g_devs[handle];
}

bool Overlaps(const CachedSector& e, int handle, uint64_t addr, size_t len) {
  return e.used != 0 && e.handle == handle && e.addr < addr + len && addr < e.addr + kSectorSize;
}

void CacheDrop(int handle) {
  std::lock_guard<std::mutex> g(g_cacheLock);
  for (CachedSector& e : g_cache)
    if (e.handle == handle) e.used = 0;
}

// Brings the copies of the sectors a write covered up to date, or drops them
// when the write failed (what the card holds is then unknown).
void CacheNoteWrite(int handle, uint64_t addr, const uint8_t* buf, size_t len, bool ok) {
  std::lock_guard<std::mutex> g(g_cacheLock);
  for (CachedSector& e : g_cache) {
    if (!Overlaps(e, handle, addr, len)) continue;
    if (!ok) {
      e.used = 0;
      continue;
    }
    const uint64_t from = std::max(addr, e.addr);
    const uint64_t to = std::min(addr + len, e.addr + kSectorSize);
    std::memcpy(e.bytes + (from - e.addr), buf + (from - addr), static_cast<size_t>(to - from));
  }
}

// Keeps a copy of a sector just written whole from the bounce sector.
void CacheKeep(int handle, uint64_t addr, const uint8_t* sector) {
  std::lock_guard<std::mutex> g(g_cacheLock);
  CachedSector* slot = &g_cache[0];
  for (CachedSector& e : g_cache) {
    if (e.used != 0 && e.handle == handle && e.addr == addr) {
      slot = &e;
      break;
    }
    if (e.used < slot->used) slot = &e;
  }
  slot->handle = handle;
  slot->addr = addr;
  slot->used = ++g_cacheClock;
  std::memcpy(slot->bytes, sector, kSectorSize);
}

bool CacheGet(int handle, uint64_t addr, uint8_t* sector) {
  std::lock_guard<std::mutex> g(g_cacheLock);
  for (CachedSector& e : g_cache) {
    if (e.used != 0 && e.handle == handle && e.addr == addr) {
      std::memcpy(sector, e.bytes, kSectorSize);
      e.used = ++g_cacheClock;
      return true;
    }
  }
  return false;
}

std::unique_ptr<DevBackend> DefaultOpen(int drive) {
  std::vector<std::string> list = SorvDriveList();
  if (drive < 0 || static_cast<size_t>(drive) >= list.size()) return nullptr;
  return FileBackend::Open(list[static_cast<size_t>(drive)]);
}

// Raises event 3 once per failure streak and once when I/O works again.
void NoteIoResult(bool ok) {
  SorvWork_t* wk = SorvWorkGet();
  if (!wk) return;
  if (!ok && !wk->wkDevErrorStatus) {
    wk->wkDevErrorStatus = 1;
    SorvRaiseStatus(SORV_FS_IO_ERROR, 1);
  } else if (ok && wk->wkDevErrorStatus) {
    wk->wkDevErrorStatus = 0;
    SorvRaiseStatus(SORV_FS_IO_ERROR, 0);
  }
}

}  // namespace

void SorvDevSetOpener(DevOpener opener) {
  std::lock_guard<std::mutex> g(g_tableLock);
  g_opener = std::move(opener);
}

int SorvDevOpen(int drive) {
  if (drive < 0 || drive >= kMaxDrives) return -2;
  DevOpener opener;
  {
    std::lock_guard<std::mutex> g(g_tableLock);
    if (g_devs[drive]) return -1;  // exclusive: already open
    opener = g_opener;
  }
  std::unique_ptr<DevBackend> dev = opener ? opener(drive) : DefaultOpen(drive);
  if (!dev) return -1;
  std::lock_guard<std::mutex> g(g_tableLock);
  if (g_devs[drive]) return -1;
  CacheDrop(drive);
  g_unsynced[drive].store(false);
  g_devs[drive] = std::move(dev);
  return drive;
}

void SorvDevClose(int handle) {
  std::lock_guard<std::mutex> g(g_tableLock);
  if (handle >= 0 && handle < kMaxDrives) g_devs[handle].reset();
  CacheDrop(handle);
}

uint64_t SorvDevSize(int handle) {
  auto dev = Backend(handle);
  if (!dev) return 0;
  uint64_t size = dev->Size();
  SorvLog(5, "DevSize = %" PRIu64 "\n", size);
  return size;
}

int64_t SorvDevReadRaw(int handle, uint64_t addr, void* buf, size_t len) {
  auto dev = Backend(handle);
  bool ok = dev && dev->ReadAt(addr, buf, len);
  if (!ok) SorvLog(2, "ReadFile(%" PRIu64 ", %zu) return fail[%d]\n", addr, len, dev ? 5 : 6);
  NoteIoResult(ok);
  return ok ? static_cast<int64_t>(len) : -1;
}

int64_t SorvDevWriteRaw(int handle, uint64_t addr, const void* buf, size_t len) {
  auto dev = Backend(handle);
  if (dev) g_unsynced[handle].store(true);
  bool ok = dev && dev->WriteAt(addr, buf, len);
  CacheNoteWrite(handle, addr, static_cast<const uint8_t*>(buf), len, ok);
  if (!ok)
    SorvLog(2, "WriteFile(%" PRIu64 "[%zu - %zu]) return fail[%d]\n", addr, len, size_t{0}, dev ? 5 : 6);
  NoteIoResult(ok);
  return ok ? static_cast<int64_t>(len) : -1;
}

bool SorvDevSync(int handle) {
  auto dev = Backend(handle);
  if (!dev) return false;
  if (!g_unsynced[handle].exchange(false)) return true;
  const bool ok = dev->Sync();
  if (!ok) {
    g_unsynced[handle].store(true);
    SorvLog(2, "fdatasync(%d) return fail\n", handle);
  }
  return ok;
}

void SorvDevPrefetch(int handle, uint64_t addr, size_t len) {
  if (auto dev = Backend(handle)) dev->Prefetch(addr, len);
}

bool SorvDevReadCached(SorvMutex_t* mutex, int handle, uint64_t addr, void* buf, size_t len) {
  if (addr % kSectorSize != 0 || len % kSectorSize != 0) return false;
  SorvLock lock(mutex);
  auto dev = Backend(handle);
  return dev && dev->ReadCachedAt(addr, buf, len);
}

namespace {

// The sector at sec into g_bounce: a partial write takes the kept copy when
// there is one, a read always goes to the card.
bool BounceLoad(int handle, uint64_t sec, bool write) {
  if (write && CacheGet(handle, sec, g_bounce)) return true;
  return SorvDevReadRaw(handle, sec, g_bounce, kSectorSize) >= 0;
}

bool BounceStore(int handle, uint64_t sec) {
  if (SorvDevWriteRaw(handle, sec, g_bounce, kSectorSize) < 0) return false;
  CacheKeep(handle, sec, g_bounce);
  return true;
}

// Shared body of the sector read and write: head and tail through the bounce
// sector, whole sectors in between in one raw call.
int64_t SectorIo(SorvMutex_t* mutex, int handle, uint64_t addr, uint8_t* rbuf, const uint8_t* wbuf,
                 size_t len) {
  const bool write = wbuf != nullptr;
  uint8_t* anybuf = write ? const_cast<uint8_t*>(wbuf) : rbuf;
  if (SorvDbgAlignWarn() && (reinterpret_cast<uintptr_t>(anybuf) & 3u) != 0) {
    SorvLog(1, write ? "SorvDevWrite(%" PRIu64 ", %p, %zu) address is invalid\n"
                     : "SorvDevRead(%" PRIu64 ", %p, %zu) address is invalid\n",
            addr, static_cast<void*>(anybuf), len);
  }
  SorvLock lock(mutex);
  auto fail = [&]() -> int64_t {
    if (!write) std::memset(rbuf, 0, len);
    return -1;
  };
  size_t done = 0;
  uint64_t pos = addr;
  // Head: a part of a sector.
  if (pos % kSectorSize != 0 && len > 0) {
    const uint64_t sec = pos - pos % kSectorSize;
    const size_t in = static_cast<size_t>(pos - sec);
    const size_t n = std::min(len, static_cast<size_t>(kSectorSize) - in);
    if (!BounceLoad(handle, sec, write)) return fail();
    if (write) {
      std::memcpy(g_bounce + in, wbuf, n);
      if (!BounceStore(handle, sec)) return fail();
    } else {
      std::memcpy(rbuf, g_bounce + in, n);
    }
    done += n;
    pos += n;
  }
  // Middle: whole sectors in one call.
  const size_t whole = (len - done) / kSectorSize * kSectorSize;
  if (whole > 0) {
    int64_t r = write ? SorvDevWriteRaw(handle, pos, wbuf + done, whole)
                      : SorvDevReadRaw(handle, pos, rbuf + done, whole);
    if (r < 0) return fail();
    // The last sector of a run is where the next append starts.
    if (write) CacheKeep(handle, pos + whole - kSectorSize, wbuf + done + whole - kSectorSize);
    done += whole;
    pos += whole;
  }
  // Tail: the start of one more sector.
  if (done < len) {
    const size_t n = len - done;
    if (!BounceLoad(handle, pos, write)) return fail();
    if (write) {
      std::memcpy(g_bounce, wbuf + done, n);
      if (!BounceStore(handle, pos)) return fail();
    } else {
      std::memcpy(rbuf + done, g_bounce, n);
    }
  }
  return static_cast<int64_t>(len);
}

}  // namespace

int64_t SorvDevRead(SorvMutex_t* mutex, int handle, uint64_t addr, void* buf, size_t len) {
  return SectorIo(mutex, handle, addr, static_cast<uint8_t*>(buf), nullptr, len);
}

int64_t SorvDevWrite(SorvMutex_t* mutex, int handle, uint64_t addr, const void* buf, size_t len) {
  return SectorIo(mutex, handle, addr, nullptr, static_cast<const uint8_t*>(buf), len);
}

}  // namespace tavrin
