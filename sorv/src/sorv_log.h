// sorv_log.h: the library's leveled log "[SORV-n]: ", its assertion, the
// process-wide debug switches and the status-event hook they raise.
#ifndef SORV_SRC_SORV_LOG_H_
#define SORV_SRC_SORV_LOG_H_

#include <cinttypes>
#include <cstdint>

namespace tavrin {

// Levels: 0 table repairs, 1 warnings, 2 errors, 3 jumps and range repairs,
// 4 trace, 5 detail.
int SorvLog(uint32_t level, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
// Tests: receives every line that passes the level (prefix included)
// instead of the output stream; null restores the stream.
using SorvLogSink = void (*)(uint32_t level, const char* line, void* ctx);
void SorvLogSinkSet(SorvLogSink sink, void* ctx);
// Logs with "[SORV-A]: " to standard error when cond is false, then aborts
// (abort switch) or raises status event 4.
void SorvAssert(bool cond, const char* fmt, ...) __attribute__((format(printf, 2, 3)));

// Debug switch words and the bytes of word 4.
uint32_t SorvDbgWord(int i);
bool SorvDbgPtsJump();
uint64_t SorvDbgPtsThreshold();
bool SorvDbgAbortOnAssert();
bool SorvDbgAlignWarn();
bool SorvDbgTiming();
bool SorvDbgLifeStat();

// Calls the status callback, if one is set.
void SorvRaiseStatus(int event, int value);

// Logs "{name}(line): Took time N ms" when the timing switch is on and the
// call took 11 ms or more.
class SorvTiming {
 public:
  SorvTiming(const char* name, int line);
  ~SorvTiming();
 private:
  const char* name_;
  int line_;
  uint64_t startMs_;
  bool on_;
};

}  // namespace tavrin

#endif  // SORV_SRC_SORV_LOG_H_
