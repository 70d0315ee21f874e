// LogSampler: keeps a log line that outside input can trigger at will (a
// rejected datagram, a refused stream) from flooding the log. Such a line is
// written for the first occurrence and then once per kEvery occurrences, so
// a peer sending junk cannot push the useful lines out of the rotated log.
// Every sampler is listed process-wide so that tests can start each case
// with fresh counts (ResetAll). Thread-safe.
#pragma once

#include <atomic>
#include <cstdint>

#include "base/logging.h"

namespace tavrin {

class LogSampler {
 public:
  static constexpr uint64_t kEvery = 1000;

  LogSampler();
  ~LogSampler();
  LogSampler(const LogSampler&) = delete;
  LogSampler& operator=(const LogSampler&) = delete;

  // True when this occurrence is to be logged.
  bool Take() { return seen_.fetch_add(1, std::memory_order_relaxed) % kEvery == 0; }
  uint64_t seen() const { return seen_.load(std::memory_order_relaxed); }
  void Reset() { seen_.store(0, std::memory_order_relaxed); }

  // Resets every sampler that exists.
  static void ResetAll();

 private:
  std::atomic<uint64_t> seen_{0};
  LogSampler* prev_ = nullptr;  // the process-wide list, under its lock
  LogSampler* next_ = nullptr;
};

}  // namespace tavrin

// Like TAVRIN_LOG, but only for the occurrences `sampler` lets through:
//   static LogSampler badMagic;
//   TAVRIN_LOG_SAMPLED(LS_ERROR, badMagic) << "invalid magic:" << magic;
#define TAVRIN_LOG_SAMPLED(sev, sampler)                                          \
  !((sampler).Take() && ::tavrin::LogMessage::IsLoggable(::tavrin::sev))         \
      ? (void)0                                                                   \
      : ::tavrin::LogMessageVoidify() &                                           \
            ::tavrin::LogMessage(__FILE__, __LINE__, ::tavrin::sev).stream()
