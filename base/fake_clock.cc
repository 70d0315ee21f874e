// The fake clock's stepping and the wait until every thread is idle.
#include "base/fake_clock.h"

#include <chrono>

#include "base/thread.h"
#include "base/thread_core.h"

namespace tavrin::rtc {
namespace {

// Runs invokes aimed at the calling thread's core, so a thread that invokes
// the waiter does not stay busy forever. Returns the number served.
int ServeOwnInvokes(ThreadCore* me) {
  int n = 0;
  for (;;) {
    SyncCall* call = nullptr;
    {
      std::lock_guard<std::mutex> lock(me->mu);
      if (me->invokes.empty()) return n;
      call = me->invokes.front();
      me->invokes.pop_front();
    }
    RunSyncCall(call, true);
    ++n;
  }
}

// A thread whose loop we can wait for, or the caller's wrapped thread.
bool Drivable(const ThreadCore& c, const ThreadCore* me) {
  return c.started || (&c == me && c.wrapped);
}

void WakeAll() {
  for (auto& core : AllThreadCores()) core->Wake();
}

bool Settle() {
  using namespace std::chrono_literals;
  ThreadCore* me = CurrentThreadCore();
  for (int round = 0; round < 100000; ++round) {
    const uint64_t dispatchedBefore = DispatchCount();
    bool busy = false;
    if (me) {
      Thread* facade = nullptr;
      {
        std::lock_guard<std::mutex> lock(me->mu);
        if (me->wrapped) facade = me->facade;
      }
      int handled = facade ? facade->ProcessMessages() : ServeOwnInvokes(me);
      if (handled > 0) busy = true;
    }
    for (auto& core : AllThreadCores()) {
      ThreadCore& c = *core;
      if (&c == me) continue;
      std::unique_lock<std::mutex> lock(c.mu);
      while (c.started && !c.IsIdleLocked(GetClock()->TimeMs())) {
        busy = true;
        if (c.idleCv.wait_for(lock, 2ms) == std::cv_status::timeout) {
          // Serve invokes aimed at us, and nudge a loop that may have
          // missed its wake-up.
          lock.unlock();
          if (me) ServeOwnInvokes(me);
          c.Wake();
          lock.lock();
        }
      }
    }
    if (!busy && DispatchCount() == dispatchedBefore) return true;
  }
  return false;  // something keeps working; give up rather than hang
}

// The earliest due time after `afterMs` on a thread we can drive.
std::optional<int64_t> NextDueAfter(int64_t afterMs) {
  ThreadCore* me = CurrentThreadCore();
  std::optional<int64_t> best;
  for (auto& core : AllThreadCores()) {
    std::lock_guard<std::mutex> lock(core->mu);
    if (!Drivable(*core, me) || core->quitting) continue;
    auto it = core->delayed.upper_bound({afterMs, UINT64_MAX});
    if (it != core->delayed.end() && (!best || it->first.first < *best)) best = it->first.first;
  }
  return best;
}

}  // namespace

void FakeClock::AdvanceMs(int64_t ms) {
  const int64_t target = TimeMs() + (ms > 0 ? ms : 0);
  Settle();
  for (;;) {
    std::optional<int64_t> next = NextDueAfter(TimeMs());
    if (!next || *next > target) break;
    nowMs_.store(*next, std::memory_order_release);
    WakeAll();
    Settle();
  }
  nowMs_.store(target, std::memory_order_release);
  WakeAll();
  Settle();
}

ScopedFakeClock::ScopedFakeClock(int64_t startMs) : FakeClock(startMs), previous_(SetClockForTesting(this)) {}

ScopedFakeClock::~ScopedFakeClock() { SetClockForTesting(previous_ == SystemClock() ? nullptr : previous_); }

bool RunUntilIdle() { return Settle(); }

}  // namespace tavrin::rtc
