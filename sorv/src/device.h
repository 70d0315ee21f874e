// device.h: the device layer the rest of the library calls: drive open and
// close, card size, byte-addressed reads and writes at any alignment over
// whole-sector raw transfers, and the ordering barrier.
#ifndef SORV_SRC_DEVICE_H_
#define SORV_SRC_DEVICE_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

#include "dev_backend.h"
#include "sorv_mutex.h"

namespace tavrin {

inline constexpr int kMaxDrives = 26;

// Opens drive N (0 to 25) as a back end; null when it does not open. The
// default opens the N-th entry of the drive list (drives.h).
using DevOpener = std::function<std::unique_ptr<DevBackend>(int drive)>;
// Replaces the opener (tests); an empty function restores the default.
void SorvDevSetOpener(DevOpener opener);

// Handle >= 0, -1 when the drive does not open, -2 for a number of 26 or more.
int SorvDevOpen(int drive);
void SorvDevClose(int handle);
// Card size in bytes, 0 on failure.
uint64_t SorvDevSize(int handle);

// Any address and length; the device mutex is held for the whole call.
// Returns len, or -1 (a failed read leaves zeros in the whole buffer).
int64_t SorvDevRead(SorvMutex_t* mutex, int handle, uint64_t addr, void* buf, size_t len);
int64_t SorvDevWrite(SorvMutex_t* mutex, int handle, uint64_t addr, const void* buf, size_t len);
// Whole sectors at a sector-aligned address; bytes moved or -1.
int64_t SorvDevReadRaw(int handle, uint64_t addr, void* buf, size_t len);
int64_t SorvDevWriteRaw(int handle, uint64_t addr, const void* buf, size_t len);
// Ordering barrier (fdatasync on files and block devices).
bool SorvDevSync(int handle);
// Read-ahead hint for a range about to be read or written in parts (nothing on failure).
void SorvDevPrefetch(int handle, uint64_t addr, size_t len);
// Whole sectors at a sector-aligned address, only if every byte is in
// memory now (DevBackend::ReadCachedAt), under the device mutex; false
// otherwise, the buffer holding nothing promised.
bool SorvDevReadCached(SorvMutex_t* mutex, int handle, uint64_t addr, void* buf, size_t len);

}  // namespace tavrin

#endif  // SORV_SRC_DEVICE_H_
