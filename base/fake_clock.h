// A clock for tests that moves only when told to, and helpers that let every
// thread finish the work that is due.
#pragma once

#include <atomic>
#include <cstdint>

#include "base/clock.h"

namespace tavrin::rtc {

// Install it (ScopedFakeClock) before use: threads read the installed clock.
class FakeClock : public Clock {
 public:
  explicit FakeClock(int64_t startMs = 1000) : nowMs_(startMs) {}

  int64_t TimeMs() const override { return nowMs_.load(std::memory_order_acquire); }
  bool IsRealTime() const override { return false; }

  // Moves time forward by `ms` (negative counts as 0), stepping from one due
  // time to the next so that every delayed message that falls due in the
  // span fires, on every running thread, in time order, and nothing else:
  // messages those handlers post with a due time inside the span fire too.
  // Returns once every thread is idle. The calling thread's own Thread is
  // pumped when it wraps the caller; other wrapped threads are only woken.
  // Install the clock (ScopedFakeClock) before posting delayed messages.
  void AdvanceMs(int64_t ms);

 private:
  std::atomic<int64_t> nowMs_;
};

// Installs itself as the process clock for its lifetime.
class ScopedFakeClock : public FakeClock {
 public:
  explicit ScopedFakeClock(int64_t startMs = 1000);
  ~ScopedFakeClock() override;

 private:
  Clock* previous_;
};

// Lets every running thread (and the caller's own wrapped Thread) handle
// everything ready and due now, until all of them are idle at once. Time
// does not move. Socket events are not tracked. Returns false if the
// threads never went idle (a handler that re-posts itself forever): it
// gives up after a bounded number of rounds instead of hanging.
bool RunUntilIdle();

}  // namespace tavrin::rtc
