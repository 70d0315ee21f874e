// The single-instance guard "Tavrin": an exclusive flock on a per-user lock
// file, held for the life of the object. The kernel drops it when the
// process ends, however it ends.
#pragma once

#include <string>

namespace tavrin {

class SingleInstanceLock {
 public:
  // "<$XDG_RUNTIME_DIR>/Tavrin.lock", or "<fallbackDir>/Tavrin.lock" when
  // XDG_RUNTIME_DIR is unset or not absolute.
  static std::string DefaultPath(const std::string& fallbackDir);

  explicit SingleInstanceLock(std::string path);
  ~SingleInstanceLock();
  SingleInstanceLock(const SingleInstanceLock&) = delete;
  SingleInstanceLock& operator=(const SingleInstanceLock&) = delete;

  // False when another instance holds the lock or the file cannot be opened.
  bool TryLock();
  void Unlock();
  bool held() const { return fd_ >= 0; }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
  int fd_ = -1;
};

}  // namespace tavrin
