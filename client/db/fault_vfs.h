// FaultVfs: SQLite's default file system layer with one fault switched on
// and off while a test runs, for the files under one folder: what a store
// that cannot be written meets, without rights or mounts of the test's own.
// It is the default layer while it lives, so connections opened meanwhile
// (a DB's, and the ones it opens again) go through it.
#pragma once

#include <atomic>
#include <string>

struct sqlite3_vfs;

namespace tavrin::testing {

class FaultVfs {
 public:
  enum class Fault {
    kNone,
    // A database file SQLite can open for reading only, as it does with a
    // file of another owner or on a read-only mount.
    kReadOnlyFile,
    // No journal can be made (EROFS): a folder remounted read-only.
    kNoJournal,
    // Every write fails (EIO): a failing disk.
    kWriteError,
  };

  explicit FaultVfs(std::string folder);
  ~FaultVfs();
  FaultVfs(const FaultVfs&) = delete;
  FaultVfs& operator=(const FaultVfs&) = delete;

  void Set(Fault fault) { fault_.store(fault); }
  Fault fault() const { return fault_.load(); }
  // True for a path under the folder.
  bool Covers(const char* path) const;
  sqlite3_vfs* real() const { return real_; }
  // The disk syncs of the files under the folder so far: each commit waits
  // for some.
  int syncs() const { return syncs_.load(); }
  void CountSync() { syncs_.fetch_add(1); }

 private:
  const std::string folder_;
  std::atomic<Fault> fault_{Fault::kNone};
  std::atomic<int> syncs_{0};
  sqlite3_vfs* real_;
  sqlite3_vfs* vfs_;
};

}  // namespace tavrin::testing
