// dev_backend.cc: the file, memory and recording back ends.
#include "dev_backend.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace tavrin {

// stat decides the kind first, and anything but a block device or regular file is refused with
// null.
std::unique_ptr<FileBackend> FileBackend::Open(const std::string& path) {
  struct stat st{};
  if (stat(path.c_str(), &st) != 0) return nullptr;
  const bool block = S_ISBLK(st.st_mode);
  if (!block && !S_ISREG(st.st_mode)) return nullptr;
  // O_EXCL on a block device refuses it while it is mounted or open elsewhere
  // exclusively; an image file is guarded by an advisory lock instead.
  int fd = open(path.c_str(), O_RDWR | O_CLOEXEC | (block ? O_EXCL : 0));
  if (fd < 0) return nullptr;
  // LOCK_NB makes a second opener of the same image fail at once rather than wait for the lock.
  if (!block && flock(fd, LOCK_EX | LOCK_NB) != 0) {
    close(fd);
    return nullptr;
  }
  return std::unique_ptr<FileBackend>(new FileBackend(fd, block));
}

FileBackend::~FileBackend() {
  if (fd_ >= 0) close(fd_);
}

bool FileBackend::ReadAt(uint64_t off, void* buf, size_t len) {
  auto* p = static_cast<uint8_t*>(buf);
  // pread may move fewer bytes than asked, so the loop advances and retries. EINTR is retried, and
  // 0 (end of file) or an error fails the whole read.
  while (len > 0) {
    ssize_t n = pread(fd_, p, len, static_cast<off_t>(off));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;  // error or end of the device: a short transfer fails
    p += n;
    off += static_cast<uint64_t>(n);
    len -= static_cast<size_t>(n);
  }
  return true;
}

bool FileBackend::WriteAt(uint64_t off, const void* buf, size_t len) {
  auto* p = static_cast<const uint8_t*>(buf);
  while (len > 0) {
    ssize_t n = pwrite(fd_, p, len, static_cast<off_t>(off));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    off += static_cast<uint64_t>(n);
    len -= static_cast<size_t>(n);
  }
  return true;
}

// A block device's size comes from BLKGETSIZE64 and a file's from fstat; either failure gives 0.
uint64_t FileBackend::Size() {
  if (block_) {
    uint64_t size = 0;
    if (ioctl(fd_, BLKGETSIZE64, &size) != 0) return 0;
    return size;
  }
  struct stat st{};
  if (fstat(fd_, &st) != 0 || st.st_size < 0) return 0;
  return static_cast<uint64_t>(st.st_size);
}

bool FileBackend::Sync() {
  int r;
  do {
    // Retried while interrupted by a signal; any other error is returned as failure.
    r = fdatasync(fd_);
  } while (r != 0 && errno == EINTR);
  return r == 0;
}

void FileBackend::Prefetch(uint64_t off, size_t len) {
  // Asynchronous read-ahead into the page cache; a failure costs only speed.
  (void)posix_fadvise(fd_, static_cast<off_t>(off), static_cast<off_t>(len), POSIX_FADV_WILLNEED);
}

bool FileBackend::ReadCachedAt(uint64_t off, void* buf, size_t len) {
  // Once non-waiting reads are found unsupported, later calls return false without a system call.
  // Relaxed order suffices because the flag only turns off a shortcut.
  if (!readsCanRefuseToWait_.load(std::memory_order_relaxed)) return false;
  auto* p = static_cast<uint8_t*>(buf);
  while (len > 0) {
    iovec iov{p, len};
    // RWF_NOWAIT makes the read fail rather than block when a page must come from the medium.
    const ssize_t n = preadv2(fd_, &iov, 1, static_cast<off_t>(off), RWF_NOWAIT);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EOPNOTSUPP || errno == EINVAL || errno == ENOSYS)) {
      readsCanRefuseToWait_.store(false, std::memory_order_relaxed);
      return false;
    }
    // Short or refused: some page is not in memory.
    if (n <= 0) return false;
    p += n;
    off += static_cast<uint64_t>(n);
    len -= static_cast<size_t>(n);
  }
  return true;
}

namespace {
// Half-open ranges overlap when each starts before the other ends, and failTo <= failFrom means no
// failing range. With failFrom 512 and failTo 1024, a read at 1000 of 100 bytes fails, while one
// at 1024 does not.
bool InFailRange(const MemImage& m, uint64_t off, size_t len) {
  return m.failTo > m.failFrom && off < m.failTo && off + len > m.failFrom;
}
}  // namespace

bool MemoryBackend::ReadAt(uint64_t off, void* buf, size_t len) {
  if (image_->onRead) image_->onRead(off, len, false);
  std::lock_guard<std::mutex> g(image_->lock);
  // off is tested against the size before len is compared with size - off, so off + len is never
  // formed and cannot overflow.
  if (image_->failReads || InFailRange(*image_, off, len) || off > image_->bytes.size() || len > image_->bytes.size() - off) return false;
  std::memcpy(buf, image_->bytes.data() + off, len);
  return true;
}

void MemoryBackend::Prefetch(uint64_t off, size_t len) {
  if (image_->onRead) image_->onRead(off, len, true);
}

bool MemoryBackend::ReadCachedAt(uint64_t off, void* buf, size_t len) {
  bool inMemory;
  {
    std::lock_guard<std::mutex> g(image_->lock);
    // The same order, off <= cachedTo before the subtraction, keeps cachedTo - off from wrapping.
    inMemory = off >= image_->cachedFrom && off <= image_->cachedTo && len <= image_->cachedTo - off;
  }
  if (inMemory) return ReadAt(off, buf, len);
  // Watchers see the attempt: it comes before the hints it turns on.
  if (image_->onRead) image_->onRead(off, len, false);
  return false;
}

bool MemoryBackend::WriteAt(uint64_t off, const void* buf, size_t len) {
  if (image_->onWrite) image_->onWrite(off);  // outside the lock: it may call into the library
  std::lock_guard<std::mutex> g(image_->lock);
  if (image_->failWrites || (!image_->failOnlyReads && InFailRange(*image_, off, len)) || off > image_->bytes.size() || len > image_->bytes.size() - off) return false;
  std::memcpy(image_->bytes.data() + off, buf, len);
  return true;
}

uint64_t MemoryBackend::Size() {
  std::lock_guard<std::mutex> g(image_->lock);
  return image_->bytes.size();
}

bool RecordingBackend::WriteAt(uint64_t off, const void* buf, size_t len) {
  {
    std::lock_guard<std::mutex> g(log_->lock);
    // After cutAfter writes, later writes and barriers fail without being logged or reaching the
    // inner device. A write is counted and logged before the inner write runs, so it appears in
    // the log even if the inner write fails.
    if (log_->writes >= log_->cutAfter) return false;
    ++log_->writes;
    WriteRecord r;
    r.offset = off;
    r.data.assign(static_cast<const uint8_t*>(buf), static_cast<const uint8_t*>(buf) + len);
    log_->records.push_back(std::move(r));
  }
  return inner_->WriteAt(off, buf, len);
}

// A barrier is logged in order with the writes but does not count toward cutAfter.
bool RecordingBackend::Sync() {
  {
    std::lock_guard<std::mutex> g(log_->lock);
    if (log_->writes >= log_->cutAfter) return false;
    WriteRecord r;
    r.barrier = true;
    log_->records.push_back(std::move(r));
  }
  return inner_->Sync();
}

}  // namespace tavrin
