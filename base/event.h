// Event: a flag threads wait on, reset by hand or on each successful wait.
#pragma once

#include <condition_variable>
#include <mutex>

namespace tavrin::rtc {

class Event {
 public:
  static constexpr int kForever = -1;

  Event(bool manualReset = false, bool initiallySignaled = false);
  Event(const Event&) = delete;
  Event& operator=(const Event&) = delete;

  void Set();
  void Reset();
  // Waits up to `timeoutMs` (kForever: no limit) for the event; true when it
  // was set. An automatic-reset event is cleared by the wait that sees it.
  bool Wait(int timeoutMs);

 private:
  std::mutex mu_;  // guards signaled_
  std::condition_variable cv_;
  const bool manualReset_;
  bool signaled_;
};

}  // namespace tavrin::rtc
