// sorv_mutex.cc: named re-entrant mutexes.
#include "sorv_mutex.h"

#include <cstring>

namespace tavrin {

// The name is cut to 31 characters and always ends in a terminator; the magic is set last and
// marks the mutex usable.
bool SorvMutexInit(SorvMutex_t* m, const char* name) {
  if (!m || !name) return false;
  std::strncpy(m->name, name, sizeof m->name - 1);
  m->name[sizeof m->name - 1] = '\0';
  m->magic = kMutexMagic;
  return true;
}

bool SorvMutexLock(SorvMutex_t* m) {
  // A mutex never initialised or already destroyed has magic 0 and is refused without locking.
  if (!m || m->magic != kMutexMagic) return false;
  m->lock.lock();
  return true;
}

bool SorvMutexTryLock(SorvMutex_t* m) {
  if (!m || m->magic != kMutexMagic) return false;
  // The mutex is recursive, so this also succeeds when the calling thread already holds it.
  return m->lock.try_lock();
}

bool SorvMutexUnlock(SorvMutex_t* m) {
  if (!m || m->magic != kMutexMagic) return false;
  m->lock.unlock();
  return true;
}

bool SorvMutexDestroy(SorvMutex_t* m) {
  if (!m || m->magic != kMutexMagic) return false;
  // Clearing the magic makes every later lock, unlock and try-lock call return false.
  m->magic = 0;
  std::memset(m->name, 0, sizeof m->name);
  return true;
}

bool SorvMutexValid(const SorvMutex_t* m) {
  // Also needs a non-empty name, so a mutex initialised with "" counts as invalid.
  return m && m->magic == kMutexMagic && m->name[0] != '\0';
}

}  // namespace tavrin
