// The system clock and the switch that lets tests replace it.
#include "base/clock.h"

#include <atomic>
#include <chrono>

namespace tavrin::rtc {
namespace {

// steady_clock never goes back; its time is truncated to whole milliseconds.
class SteadyClock final : public Clock {
 public:
  int64_t TimeMs() const override {
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
  }
};

// Null means no test clock is installed; the atomic publishes an installed clock to other threads.
std::atomic<Clock*> g_clock{nullptr};

}  // namespace

Clock* SystemClock() {
  static SteadyClock clock;
  return &clock;
}

Clock* GetClock() {
  Clock* c = g_clock.load(std::memory_order_acquire);
  return c ? c : SystemClock();
}

Clock* SetClockForTesting(Clock* clock) {
  Clock* previous = g_clock.exchange(clock, std::memory_order_acq_rel);
  // Null is returned as the system clock so the result is always usable.
  return previous ? previous : SystemClock();
}

int64_t TimeMillis() { return GetClock()->TimeMs(); }

// Keeps the low 32 bits: 4294967396 ms becomes 100.
uint32_t Time32() { return static_cast<uint32_t>(TimeMillis()); }

}  // namespace tavrin::rtc
