// The process-wide millisecond clock that threads, timers and time-outs read.
// It is injectable: tests install a FakeClock so that timer-driven code runs
// instantly and deterministically.
#pragma once

#include <cstdint>

namespace tavrin::rtc {

// A source of monotonic milliseconds. Implementations are thread-safe.
class Clock {
 public:
  virtual ~Clock() = default;
  // Milliseconds on a monotonic time line (never goes back).
  virtual int64_t TimeMs() const = 0;
  // True for a clock that follows real time; a Thread then arms a real timer
  // for its delayed messages. A fake clock wakes the threads itself.
  virtual bool IsRealTime() const { return true; }
};

// The real clock: milliseconds since an arbitrary start (boot), 64 bits.
Clock* SystemClock();

// The clock in use: the system clock unless a test installed another one.
Clock* GetClock();
// Installs `clock` (nullptr restores the system clock); returns the previous
// one. Meant for tests; install before creating threads that use it.
Clock* SetClockForTesting(Clock* clock);

// Milliseconds from the clock in use.
int64_t TimeMillis();

// The 32-bit view of TimeMillis() for code that computes in 32-bit ticks.
// It wraps every 2^32 ms (about 49.7 days): compare ticks only through
// TimeDiff32, never with < or >.
uint32_t Time32();

// later - earlier as a signed number, correct across the 2^32 wrap as long as
// the two ticks lie less than 2^31 ms apart.
inline int32_t TimeDiff32(uint32_t later, uint32_t earlier) {
  return static_cast<int32_t>(later - earlier);
}

// Milliseconds elapsed since `earlier` (a Time32 value).
inline int32_t TimeSince32(uint32_t earlier) { return TimeDiff32(Time32(), earlier); }

}  // namespace tavrin::rtc
