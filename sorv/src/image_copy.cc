// image_copy.cc: raw copies of the card to an image file and back
// (SorvExportData, SorvImportData) with their stop and progress exports.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <memory>
#include <new>

#include "cat.h"
#include "device.h"
#include "long_op.h"
#include "sorv_log.h"
#include "work.h"

namespace tavrin {

namespace {

constexpr const char* kFile = "SorvDebug";
constexpr uint64_t kChunk = 1024 * 1024;

struct CopyState {
  std::atomic<uint8_t> running{0};
  std::atomic<uint64_t> pos{0};
  std::atomic<uint64_t> total{0};
};
CopyState g_export;
CopyState g_import;

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

bool WriteAll(int fd, const uint8_t* p, size_t n) {
  while (n > 0) {
    const ssize_t w = write(fd, p, n);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    p += w;
    n -= static_cast<size_t>(w);
  }
  return true;
}

// Bytes read, fewer only at the end of the file; -1 on an error.
int64_t ReadFull(int fd, uint8_t* p, size_t n) {
  size_t got = 0;
  while (got < n) {
    const ssize_t r = read(fd, p + got, n - got);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return -1;
    if (r == 0) break;
    got += static_cast<size_t>(r);
  }
  return static_cast<int64_t>(got);
}

uint64_t CardSize(SorvWork_t* wk) {
  SorvLock dev(&wk->wkDevMutex);
  return wk->wkDevFD >= 0 ? SorvDevSize(wk->wkDevFD) : 0;
}

// Bytes up to the end of the highest cluster in use.
uint64_t UsedExtent(SorvWork_t* wk) {
  for (uint32_t c = wk->wkClusterCount; c-- > 0;) {
    const int st = SorvClusterState(c);
    if (st == kStateUsed) return (uint64_t{c} + 1) * wk->wkClusterSize;
  }
  return 0;
}

int Progress(const CopyState& s, bool zeroWhenNothing) {
  if (!s.running.load()) return -1;
  const uint64_t pos = s.pos.load();
  const uint64_t total = s.total.load();
  if (total == 0 || (zeroWhenNothing && pos == 0)) return 0;
  uint64_t pct = pos * 100 / total;
  if (pct == 0 && pos > 0) pct = 1;
  return static_cast<int>(std::min<uint64_t>(pct, 100));
}

int Export(SorvWork_t* wk, const char* path, uint64_t size) {
  Fd fd(open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
  if (fd.get() < 0) return SORV_ERR_FAIL;
  std::unique_ptr<uint8_t[]> buf(new (std::nothrow) uint8_t[kChunk]);
  if (!buf) return SORV_ERR_NO_MEMORY;
  const uint64_t total = size != 0 ? size : UsedExtent(wk);
  const uint64_t card = CardSize(wk);
  g_export.running.store(1);
  g_export.pos.store(0);
  g_export.total.store(total);
  int ret = 0;
  for (uint64_t pos = 0; pos < total; pos += kChunk) {
    // The image is whole MiB; past the end of the card it holds zeros.
    const uint64_t n = pos < card ? std::min(kChunk, card - pos) : 0;
    std::fill(buf.get() + n, buf.get() + kChunk, 0);
    if (n > 0 && !SorvRead(pos, buf.get(), n)) {
      SorvLog(2, "%s[%d]() read fail\n", kFile, __LINE__);
      ret = SORV_ERR_READ;
      break;
    }
    if (!WriteAll(fd.get(), buf.get(), kChunk)) {
      SorvLog(2, "%s[%d]() write file fail\n", kFile, __LINE__);
      ret = SORV_ERR_WRITE;
      break;
    }
    g_export.pos.store(pos + kChunk);
  }
  g_export.pos.store(total);
  return ret;
}

int Import(SorvWork_t* wk, const char* path) {
  Fd fd(open(path, O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) return SORV_ERR_FAIL;
  struct stat st {};
  if (fstat(fd.get(), &st) != 0) return SORV_ERR_FAIL;
  std::unique_ptr<uint8_t[]> buf(new (std::nothrow) uint8_t[kChunk]);
  if (!buf) return SORV_ERR_NO_MEMORY;
  const uint64_t total = static_cast<uint64_t>(st.st_size);
  const uint64_t card = CardSize(wk);
  g_import.running.store(1);
  g_import.pos.store(0);
  g_import.total.store(total);
  int ret = 0;
  for (uint64_t pos = 0; pos < total; pos += kChunk) {
    const int64_t got = ReadFull(fd.get(), buf.get(), kChunk);
    if (got <= 0) {
      SorvLog(2, "%s[%d]() read file fail\n", kFile, __LINE__);
      ret = SORV_ERR_READ;
      break;
    }
    // Only the file's bytes are written, and none past the card's end; an
    // image longer than the card may carry only zeros there.
    const uint64_t n = pos < card ? std::min<uint64_t>(static_cast<uint64_t>(got), card - pos) : 0;
    if (std::any_of(buf.get() + n, buf.get() + got, [](uint8_t b) { return b != 0; })) {
      SorvLog(2, "%s[%d]() image is larger than the card\n", kFile, __LINE__);
      ret = SORV_ERR_NO_SPACE;
      break;
    }
    if (n > 0 && !SorvWrite(pos, buf.get(), n)) {
      SorvLog(2, "%s[%d]() read fail\n", kFile, __LINE__);
      ret = SORV_ERR_WRITE;
      break;
    }
    g_import.pos.store(pos + static_cast<uint64_t>(got));
  }
  SorvBarrier();
  g_import.pos.store(total);
  // What the library held of the old card is stale: the windows are dropped
  // unwritten and the card must be initialised again.
  {
    SorvLock cat(&wk->wkCATCacheMutex);
    wk->wkCATCacheIdx = -1;
    wk->wkCATCacheDirty = false;
  }
  {
    SorvLock tit(&wk->wkTITCacheMutex);
    wk->wkTITCacheTCluster = -1;
    wk->wkTITCacheIdx = -1;
  }
  {
    SorvLock sit(&wk->wkSITCacheMutex);
    wk->wkSITCacheICluster = -1;
    wk->wkSITCacheIdx = -1;
  }
  wk->wkUsedFlag = 0;
  return ret;
}

// Initialised with a work record, whether or not the card is still usable
// (an import leaves it waiting for a new initialise).
int CopyStateCheck() {
  return SorvInitFlagGet() && SorvWorkGet() ? 0 : SORV_ERR_NOT_INIT;
}

}  // namespace

}  // namespace tavrin

using namespace tavrin;

extern "C" {

SORV_API int SorvExportData(const char* path, uint64_t size) {
  SorvTiming timing("SorvExportData", __LINE__);
  if (int r = SorvMountedCheck()) return r;
  if (!path || !*path) return SORV_ERR_PARAM;
  if (int r = SorvWholeCardCheck()) return r;
  return Export(SorvWorkGet(), path, size);
}

SORV_API int SorvImportData(const char* path) {
  SorvTiming timing("SorvImportData", __LINE__);
  if (int r = SorvMountedCheck()) return r;
  if (!path || !*path) return SORV_ERR_PARAM;
  if (int r = SorvWholeCardCheck()) return r;
  return Import(SorvWorkGet(), path);
}

SORV_API int SorvExportDataStop(void) {
  if (int r = CopyStateCheck()) return r;
  g_export.running.store(0);
  g_export.pos.store(0);
  return 0;
}

SORV_API int SorvImportDataStop(void) {
  if (int r = CopyStateCheck()) return r;
  g_import.running.store(0);
  g_import.pos.store(0);
  return 0;
}

SORV_API int SorvExportDataProgressGet(void) {
  if (int r = CopyStateCheck()) return r;
  return Progress(g_export, true);
}

SORV_API int SorvImportDataProgressGet(void) {
  if (int r = CopyStateCheck()) return r;
  return Progress(g_import, false);
}

}  // extern "C"
