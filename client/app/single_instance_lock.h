// The single-instance guard "Tavrin": an exclusive flock on a lock file in
// the data folder, held for the life of the object. The kernel drops it when
// the process ends, however it ends. Tied to the folder, not to the
// environment: two starts over one data folder exclude each other whatever
// their XDG_RUNTIME_DIR.
#pragma once

#include <string>

namespace tavrin {

class SingleInstanceLock {
 public:
  // "<dataDir>/Tavrin.lock".
  static std::string PathIn(const std::string& dataDir);

  explicit SingleInstanceLock(std::string path);
  ~SingleInstanceLock();
  SingleInstanceLock(const SingleInstanceLock&) = delete;
  SingleInstanceLock& operator=(const SingleInstanceLock&) = delete;

  enum class Outcome {
    kTaken,  // this object holds the lock
    kHeld,   // another process (or object) holds it: an instance is running
    kError,  // the file cannot be opened or locked; `error` says why
  };
  Outcome Lock(std::string* error = nullptr);
  // Lock() == kTaken.
  bool TryLock() { return Lock() == Outcome::kTaken; }
  void Unlock();
  bool held() const { return fd_ >= 0; }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
  int fd_ = -1;
};

}  // namespace tavrin
