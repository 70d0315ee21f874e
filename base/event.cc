// Event over a mutex and a condition variable.
#include "base/event.h"

#include <chrono>

namespace tavrin::rtc {

Event::Event(bool manualReset, bool initiallySignaled) : manualReset_(manualReset), signaled_(initiallySignaled) {}

void Event::Set() {
  std::lock_guard<std::mutex> lock(mu_);
  signaled_ = true;
  // Every waiter wakes; with automatic reset the first to retake mu_ clears the flag, and the
  // predicate sends the others back to waiting.
  cv_.notify_all();
}

void Event::Reset() {
  std::lock_guard<std::mutex> lock(mu_);
  signaled_ = false;
}

bool Event::Wait(int timeoutMs) {
  std::unique_lock<std::mutex> lock(mu_);
  auto ready = [this] { return signaled_; };
  if (timeoutMs == kForever) {
    cv_.wait(lock, ready);
  } else if (!cv_.wait_for(lock, std::chrono::milliseconds(timeoutMs < 0 ? 0 : timeoutMs), ready)) {
    return false;
  }
  // Cleared under the same lock that saw the flag, so one Set releases one waiter of an
  // automatic-reset event.
  if (!manualReset_) signaled_ = false;
  return true;
}

}  // namespace tavrin::rtc
