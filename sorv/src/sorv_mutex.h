// sorv_mutex.h: the library's named re-entrant mutex; one whose magic does
// not match counts as absent and refuses to lock.
#ifndef SORV_SRC_SORV_MUTEX_H_
#define SORV_SRC_SORV_MUTEX_H_

#include <cstdint>
#include <mutex>

namespace tavrin {

inline constexpr uint32_t kMutexMagic = 0x084D5458;

struct SorvMutex_t {
  uint32_t magic = 0;
  char name[32] = {};
  std::recursive_mutex lock;
};

bool SorvMutexInit(SorvMutex_t* m, const char* name);
bool SorvMutexLock(SorvMutex_t* m);
// Takes the mutex only when it is free now (or held by this thread).
bool SorvMutexTryLock(SorvMutex_t* m);
bool SorvMutexUnlock(SorvMutex_t* m);
bool SorvMutexDestroy(SorvMutex_t* m);
bool SorvMutexValid(const SorvMutex_t* m);

struct SorvTryTag {};
inline constexpr SorvTryTag kSorvTry{};

// Scoped lock; ok() tells whether the mutex was valid and is held.
class SorvLock {
 public:
  explicit SorvLock(SorvMutex_t* m) : m_(m), held_(SorvMutexLock(m)) {}
  // Only when free now: a lock taken while holding another of its kind
  // whose order no rule fixes.
  SorvLock(SorvMutex_t* m, SorvTryTag) : m_(m), held_(SorvMutexTryLock(m)) {}
  ~SorvLock() { if (held_) SorvMutexUnlock(m_); }
  SorvLock(const SorvLock&) = delete;
  SorvLock& operator=(const SorvLock&) = delete;
  bool ok() const { return held_; }
 private:
  SorvMutex_t* m_;
  bool held_;
};

}  // namespace tavrin

#endif  // SORV_SRC_SORV_MUTEX_H_
