/*
 * Wraps the process's default SQLite file layer so that every call passes through to it, except
 * that files whose path starts with the configured folder can be given one fault, chosen at run
 * time. The constructor copies the real layer, replaces its open, delete, access, path and error
 * entries, and sizes each file slot as a FaultFile header followed by the real layer's file. It
 * then registers the copy as the default. Open decides once per file whether it is covered and
 * applies faults that act at open time. Write and Sync ask the owner on every call, so Set also
 * reaches files that are already open. A fault records its errno in a thread-local that
 * GetLastError hands out once.
 */
#include "client/db/fault_vfs.h"

#include <sqlite3.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <utility>

namespace tavrin::testing {
namespace {

// Set just before a fault returns its error code, so the GetLastError call after that failure on
// the same thread reports it; zero means none is pending.
thread_local int t_lastError = 0;  // the errno a fault stands for

FaultVfs* Owner(sqlite3_vfs* vfs) { return static_cast<FaultVfs*>(vfs->pAppData); }

// An open file: the real layer's file after this header.
struct FaultFile {
  sqlite3_file base;
  FaultVfs* owner;
  bool covered;
  // The real layer's file starts right after this header, which is why the constructor adds
  // sizeof(FaultFile) to the real szOsFile.
  sqlite3_file* real() { return reinterpret_cast<sqlite3_file*>(this + 1); }
};

FaultFile* AsFault(sqlite3_file* file) { return reinterpret_cast<FaultFile*>(file); }
const sqlite3_io_methods* Real(sqlite3_file* file) { return AsFault(file)->real()->pMethods; }

int Close(sqlite3_file* f) { return Real(f)->xClose(AsFault(f)->real()); }
int Read(sqlite3_file* f, void* out, int amount, sqlite3_int64 offset) {
  return Real(f)->xRead(AsFault(f)->real(), out, amount, offset);
}
int Write(sqlite3_file* f, const void* data, int amount, sqlite3_int64 offset) {
  FaultFile* file = AsFault(f);
  // Only covered files fail here, and only while kWriteError is set; the real write is not
  // attempted.
  if (file->covered && file->owner->fault() == FaultVfs::Fault::kWriteError) {
    t_lastError = EIO;
    return SQLITE_IOERR_WRITE;
  }
  return Real(f)->xWrite(file->real(), data, amount, offset);
}
int Truncate(sqlite3_file* f, sqlite3_int64 size) { return Real(f)->xTruncate(AsFault(f)->real(), size); }
int Sync(sqlite3_file* f, int flags) {
  FaultFile* file = AsFault(f);
  // Syncs of uncovered files are forwarded but not counted.
  if (file->covered) file->owner->CountSync();
  return Real(f)->xSync(file->real(), flags);
}
int FileSize(sqlite3_file* f, sqlite3_int64* size) { return Real(f)->xFileSize(AsFault(f)->real(), size); }
int Lock(sqlite3_file* f, int level) { return Real(f)->xLock(AsFault(f)->real(), level); }
int Unlock(sqlite3_file* f, int level) { return Real(f)->xUnlock(AsFault(f)->real(), level); }
int CheckReservedLock(sqlite3_file* f, int* out) { return Real(f)->xCheckReservedLock(AsFault(f)->real(), out); }
int FileControl(sqlite3_file* f, int op, void* arg) { return Real(f)->xFileControl(AsFault(f)->real(), op, arg); }
int SectorSize(sqlite3_file* f) { return Real(f)->xSectorSize(AsFault(f)->real()); }
int DeviceCharacteristics(sqlite3_file* f) { return Real(f)->xDeviceCharacteristics(AsFault(f)->real()); }
int ShmMap(sqlite3_file* f, int page, int size, int extend, void volatile** out) {
  return Real(f)->xShmMap(AsFault(f)->real(), page, size, extend, out);
}
int ShmLock(sqlite3_file* f, int offset, int n, int flags) {
  return Real(f)->xShmLock(AsFault(f)->real(), offset, n, flags);
}
void ShmBarrier(sqlite3_file* f) { Real(f)->xShmBarrier(AsFault(f)->real()); }
int ShmUnmap(sqlite3_file* f, int deleteFlag) { return Real(f)->xShmUnmap(AsFault(f)->real(), deleteFlag); }
int Fetch(sqlite3_file* f, sqlite3_int64 offset, int amount, void** out) {
  return Real(f)->xFetch(AsFault(f)->real(), offset, amount, out);
}
int Unfetch(sqlite3_file* f, sqlite3_int64 offset, void* page) {
  return Real(f)->xUnfetch(AsFault(f)->real(), offset, page);
}

const sqlite3_io_methods kMethods = {3,         Close,    Read,     Write,      Truncate,    Sync,
                                     FileSize,  Lock,     Unlock,   CheckReservedLock, FileControl, SectorSize,
                                     DeviceCharacteristics, ShmMap, ShmLock,  ShmBarrier, ShmUnmap, Fetch,
                                     Unfetch};

int Open(sqlite3_vfs* vfs, const char* name, sqlite3_file* f, int flags, int* outFlags) {
  FaultVfs* owner = Owner(vfs);
  FaultFile* file = AsFault(f);
  // pMethods stays null until the real open succeeds, so after a failed open SQLite does not call
  // xClose on this file.
  file->base.pMethods = nullptr;
  file->owner = owner;
  file->covered = owner->Covers(name);
  const FaultVfs::Fault fault = file->covered ? owner->fault() : FaultVfs::Fault::kNone;
  // Only the rollback journal and the WAL are refused; the main database file and other files
  // still open normally.
  if (fault == FaultVfs::Fault::kNoJournal && (flags & (SQLITE_OPEN_MAIN_JOURNAL | SQLITE_OPEN_WAL))) {
    t_lastError = EROFS;
    return SQLITE_CANTOPEN;
  }
  // CREATE is dropped along with READWRITE because SQLite accepts CREATE only together with
  // READWRITE.
  if (fault == FaultVfs::Fault::kReadOnlyFile && (flags & SQLITE_OPEN_MAIN_DB) && (flags & SQLITE_OPEN_READWRITE))
    flags = (flags & ~(SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE)) | SQLITE_OPEN_READONLY;
  sqlite3_vfs* real = owner->real();
  const int rc = real->xOpen(real, name, file->real(), flags, outFlags);
  if (rc == SQLITE_OK) file->base.pMethods = &kMethods;
  return rc;
}

int Delete(sqlite3_vfs* vfs, const char* name, int syncDir) {
  return Owner(vfs)->real()->xDelete(Owner(vfs)->real(), name, syncDir);
}

int Access(sqlite3_vfs* vfs, const char* name, int flags, int* out) {
  FaultVfs* owner = Owner(vfs);
  // Only the read-write question is answered falsely, matching the read-only open; existence and
  // read checks still go to the real layer.
  if (flags == SQLITE_ACCESS_READWRITE && owner->Covers(name) &&
      owner->fault() == FaultVfs::Fault::kReadOnlyFile) {
    *out = 0;
    return SQLITE_OK;
  }
  return owner->real()->xAccess(owner->real(), name, flags, out);
}

int FullPathname(sqlite3_vfs* vfs, const char* name, int size, char* out) {
  return Owner(vfs)->real()->xFullPathname(Owner(vfs)->real(), name, size, out);
}

int GetLastError(sqlite3_vfs* vfs, int size, char* text) {
  // exchange returns the recorded errno and clears it, so a later failure falls through to the
  // real layer's own error.
  if (t_lastError != 0) return std::exchange(t_lastError, 0);
  return Owner(vfs)->real()->xGetLastError(Owner(vfs)->real(), size, text);
}

}  // namespace

// The added slash keeps folder "/a/b" from covering "/a/bc/x". real_ is whatever was the default
// at construction.
FaultVfs::FaultVfs(std::string folder) : folder_(std::move(folder) + "/"), real_(sqlite3_vfs_find(nullptr)) {
  vfs_ = new sqlite3_vfs(*real_);
  vfs_->iVersion = 2;  // no system-call overrides through this layer
  // For example, with a real szOsFile of N, each slot holds sizeof(FaultFile) + N bytes.
  vfs_->szOsFile = static_cast<int>(sizeof(FaultFile)) + real_->szOsFile;
  vfs_->pNext = nullptr;
  vfs_->zName = "tavrin-fault";
  vfs_->pAppData = this;
  vfs_->xOpen = Open;
  vfs_->xDelete = Delete;
  vfs_->xAccess = Access;
  vfs_->xFullPathname = FullPathname;
  vfs_->xGetLastError = GetLastError;
  // 1 makes this layer the default, so opens that name no layer go through it.
  sqlite3_vfs_register(vfs_, 1);
}

FaultVfs::~FaultVfs() {
  sqlite3_vfs_unregister(vfs_);
  sqlite3_vfs_register(real_, 1);
  delete vfs_;
}

// A null path, as SQLite gives for unnamed temporary files, is never covered.
bool FaultVfs::Covers(const char* path) const { return path && std::strncmp(path, folder_.c_str(), folder_.size()) == 0; }

}  // namespace tavrin::testing
