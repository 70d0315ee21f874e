// device.cc: drive handles and sector I/O through the bounce sector.
#include "device.h"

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

// One bounce sector shared by all device I/O, used under the device mutex.
alignas(8) uint8_t g_bounce[kSectorSize];

std::shared_ptr<DevBackend> Backend(int handle) {
  std::lock_guard<std::mutex> g(g_tableLock);
  if (handle < 0 || handle >= kMaxDrives) return nullptr;
  return g_devs[handle];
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
  g_devs[drive] = std::move(dev);
  return drive;
}

void SorvDevClose(int handle) {
  std::lock_guard<std::mutex> g(g_tableLock);
  if (handle >= 0 && handle < kMaxDrives) g_devs[handle].reset();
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
  bool ok = dev && dev->WriteAt(addr, buf, len);
  if (!ok)
    SorvLog(2, "WriteFile(%" PRIu64 "[%zu - %zu]) return fail[%d]\n", addr, len, size_t{0}, dev ? 5 : 6);
  NoteIoResult(ok);
  return ok ? static_cast<int64_t>(len) : -1;
}

bool SorvDevSync(int handle) {
  auto dev = Backend(handle);
  bool ok = dev && dev->Sync();
  if (!ok) SorvLog(2, "fdatasync(%d) return fail\n", handle);
  return ok;
}

namespace {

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
    if (SorvDevReadRaw(handle, sec, g_bounce, kSectorSize) < 0) return fail();
    if (write) {
      std::memcpy(g_bounce + in, wbuf, n);
      if (SorvDevWriteRaw(handle, sec, g_bounce, kSectorSize) < 0) return fail();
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
    done += whole;
    pos += whole;
  }
  // Tail: the start of one more sector.
  if (done < len) {
    const size_t n = len - done;
    if (SorvDevReadRaw(handle, pos, g_bounce, kSectorSize) < 0) return fail();
    if (write) {
      std::memcpy(g_bounce, wbuf + done, n);
      if (SorvDevWriteRaw(handle, pos, g_bounce, kSectorSize) < 0) return fail();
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
