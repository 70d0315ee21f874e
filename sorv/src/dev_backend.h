// dev_backend.h: the small interface the device layer reads and writes a
// card through, with its back ends: image files and block devices, memory,
// and a recorder of every write (for power-cut tests).
#ifndef SORV_SRC_DEV_BACKEND_H_
#define SORV_SRC_DEV_BACKEND_H_

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace tavrin {

class DevBackend {
 public:
  virtual ~DevBackend() = default;
  // Whole transfers only: true when every byte moved.
  virtual bool ReadAt(uint64_t off, void* buf, size_t len) = 0;
  virtual bool WriteAt(uint64_t off, const void* buf, size_t len) = 0;
  virtual uint64_t Size() = 0;
  // Ordering barrier: everything written before has reached the medium.
  virtual bool Sync() = 0;
  // A hint that [off, off + len) is about to be read, or written in parts:
  // the back end may start reading it, so that the read, or the parts of
  // pages and sectors kept around the writes, need not wait for the medium.
  virtual void Prefetch(uint64_t /*off*/, size_t /*len*/) {}
  // Reads only what is in memory now (the page cache): true when every byte
  // moved without waiting for the medium; otherwise false, buf holding
  // nothing promised, and the caller reads as usual. A reader that finds its
  // bytes there needs no read-ahead hints.
  virtual bool ReadCachedAt(uint64_t /*off*/, void* /*buf*/, size_t /*len*/) { return false; }
};

// A block device (opened O_EXCL) or an image file (under flock).
class FileBackend : public DevBackend {
 public:
  // Null when the path cannot be opened read-write and exclusively.
  static std::unique_ptr<FileBackend> Open(const std::string& path);
  ~FileBackend() override;
  bool ReadAt(uint64_t off, void* buf, size_t len) override;
  bool WriteAt(uint64_t off, const void* buf, size_t len) override;
  uint64_t Size() override;
  bool Sync() override;
  void Prefetch(uint64_t off, size_t len) override;
  bool ReadCachedAt(uint64_t off, void* buf, size_t len) override;
  bool IsBlockDevice() const { return block_; }

 private:
  FileBackend(int fd, bool block) : fd_(fd), block_(block) {}
  int fd_;
  bool block_;
  // Cleared when the kernel or file system has no reads that refuse to wait.
  std::atomic<bool> readsCanRefuseToWait_{true};
};

// A card held in memory, shared with the test that made it.
struct MemImage {
  std::mutex lock;
  std::vector<uint8_t> bytes;
  bool failReads = false;
  bool failWrites = false;
  // Reads (and, unless failOnlyReads, writes) that touch [failFrom, failTo) fail.
  uint64_t failFrom = 0;
  uint64_t failTo = 0;
  bool failOnlyReads = false;
  // Called before every write with its offset (tests watch or stop a format).
  std::function<void(uint64_t offset)> onWrite;
  // Called with every read, and every read-ahead hint (`hint`), before it
  // is served (tests watch a reader's order of access).
  std::function<void(uint64_t offset, size_t len, bool hint)> onRead;
  // The bytes a read finds in memory without waiting (ReadCachedAt):
  // [cachedFrom, cachedTo); none by default. A refused attempt is reported
  // to onRead as a read.
  uint64_t cachedFrom = 0;
  uint64_t cachedTo = 0;
};

class MemoryBackend : public DevBackend {
 public:
  explicit MemoryBackend(std::shared_ptr<MemImage> image) : image_(std::move(image)) {}
  bool ReadAt(uint64_t off, void* buf, size_t len) override;
  bool WriteAt(uint64_t off, const void* buf, size_t len) override;
  uint64_t Size() override;
  bool Sync() override { return true; }
  void Prefetch(uint64_t off, size_t len) override;
  bool ReadCachedAt(uint64_t off, void* buf, size_t len) override;

 private:
  std::shared_ptr<MemImage> image_;
};

// Every write (and barrier) that passed through a RecordingBackend, in order.
struct WriteRecord {
  uint64_t offset = 0;
  std::vector<uint8_t> data;  // empty for a barrier
  bool barrier = false;
};

struct WriteLog {
  std::mutex lock;
  std::vector<WriteRecord> records;
  // Writes beyond this many fail without reaching the inner device
  // (a power cut); SIZE_MAX = never.
  size_t cutAfter = SIZE_MAX;
  size_t writes = 0;
};

class RecordingBackend : public DevBackend {
 public:
  RecordingBackend(std::unique_ptr<DevBackend> inner, std::shared_ptr<WriteLog> log)
      : inner_(std::move(inner)), log_(std::move(log)) {}
  bool ReadAt(uint64_t off, void* buf, size_t len) override { return inner_->ReadAt(off, buf, len); }
  bool WriteAt(uint64_t off, const void* buf, size_t len) override;
  uint64_t Size() override { return inner_->Size(); }
  bool Sync() override;

 private:
  std::unique_ptr<DevBackend> inner_;
  std::shared_ptr<WriteLog> log_;
};

}  // namespace tavrin

#endif  // SORV_SRC_DEV_BACKEND_H_
