// RecursiveLock: a mutex the holding thread may take again (the log sinks'
// lock and the LAN worker's lock rely on that), with a scoped holder.
#pragma once

#include <mutex>

namespace tavrin::rtc {

class RecursiveLock {
 public:
  void Lock() { mu_.lock(); }
  void Unlock() { mu_.unlock(); }
  // False when another thread holds it.
  bool TryLock() { return mu_.try_lock(); }

  // For std::lock_guard and std::unique_lock.
  void lock() { mu_.lock(); }
  void unlock() { mu_.unlock(); }
  bool try_lock() { return mu_.try_lock(); }

 private:
  std::recursive_mutex mu_;
};

// Holds a RecursiveLock for its scope.
class ScopedLock {
 public:
  explicit ScopedLock(RecursiveLock* lock) : lock_(lock) { lock_->Lock(); }
  ~ScopedLock() { lock_->Unlock(); }
  ScopedLock(const ScopedLock&) = delete;
  ScopedLock& operator=(const ScopedLock&) = delete;

 private:
  RecursiveLock* lock_;
};

}  // namespace tavrin::rtc
