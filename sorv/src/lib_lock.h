// lib_lock.h: the library-wide lock. Slot hand-out, hour and month creation,
// recycling and edits are read-modify-writes of records shared by every
// writer; they run under this one lock. Order: library lock, writer mutex,
// CAT window, TIE/SIE windows, device.
#ifndef SORV_SRC_LIB_LOCK_H_
#define SORV_SRC_LIB_LOCK_H_

#include "sorv_mutex.h"

namespace tavrin {

// The process-wide mutex "SorvLib"; it lives as long as the process.
SorvMutex_t* SorvLibMutex();

class SorvLibLock {
 public:
  SorvLibLock() : lock_(SorvLibMutex()) {}
  bool ok() const { return lock_.ok(); }
 private:
  SorvLock lock_;
};

}  // namespace tavrin

#endif  // SORV_SRC_LIB_LOCK_H_
