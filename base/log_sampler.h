// LogSampler: keeps a log line that outside input can trigger at will (a
// rejected datagram, a refused stream) from flooding the log. A window of
// kWindowMs opens with the first occurrence after the last window ended; in
// it the first kPerWindow occurrences are written and the rest are only
// counted. So within the minute a flood began, every later line of that
// site, a genuine event's too, is not written: only its count is, appended
// to the next line the site writes (in a later window, or never if the site
// is not reached again). The first occurrence after that minute is written
// again. Time is the process clock (base/clock.h), so tests drive the
// windows with the fake clock. Every sampler is listed process-wide so that
// tests can start each case with fresh counts (ResetAll). Thread-safe.
#pragma once

#include <cstdint>
#include <mutex>

#include "base/logging.h"

namespace tavrin {

class LogSampler {
 public:
  static constexpr int64_t kWindowMs = 60000;
  static constexpr uint64_t kPerWindow = 10;

  LogSampler();
  ~LogSampler();
  LogSampler(const LogSampler&) = delete;
  LogSampler& operator=(const LogSampler&) = delete;

  // Counts one occurrence. 0 when it is not to be written; else one more
  // than the occurrences not written since the last line that was.
  uint64_t Take();
  uint64_t seen() const;
  void Reset();

  // Resets every sampler that exists.
  static void ResetAll();

 private:
  mutable std::mutex countsLock_;
  uint64_t seen_ = 0;          // guarded by countsLock_, as the three below
  int64_t windowStartMs_ = 0;
  uint64_t inWindow_ = 0;      // 0: no window open
  uint64_t notWritten_ = 0;
  LogSampler* prev_ = nullptr;  // the process-wide list, under its lock
  LogSampler* next_ = nullptr;
};

// One sampled line: a LogMessage that ends, when occurrences before it were
// not written, with how many.
class SampledLogLine {
 public:
  SampledLogLine(const char* file, int line, LoggingSeverity severity, uint64_t taken)
      : message_(file, line, severity), notWritten_(taken - 1) {}
  ~SampledLogLine();
  std::ostream& stream() { return message_.stream(); }

 private:
  LogMessage message_;
  const uint64_t notWritten_;
};

}  // namespace tavrin

// Like TAVRIN_LOG, but only for the occurrences `sampler` lets through:
//   static LogSampler badMagic;
//   TAVRIN_LOG_SAMPLED(LS_ERROR, badMagic) << "invalid magic:" << magic;
// Every occurrence is counted, written or not.
#define TAVRIN_LOG_SAMPLED(sev, sampler)                                                             \
  for (uint64_t tavrinTaken = (sampler).Take();                                                      \
       tavrinTaken != 0 && ::tavrin::LogMessage::IsLoggable(::tavrin::sev); tavrinTaken = 0)         \
  ::tavrin::SampledLogLine(__FILE__, __LINE__, ::tavrin::sev, tavrinTaken).stream()
