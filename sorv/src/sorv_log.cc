// sorv_log.cc: the leveled log, the assertion and the debug switch exports.
#include "sorv_log.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "sorv.h"
#include "sorv_time.h"
#include "work.h"

namespace tavrin {

namespace {
// The default level 2 lets levels 0 to 2 through; SorvLog drops any level above this value, so
// level 5 shows every line.
std::atomic<uint32_t> g_level{2};
std::atomic<uint32_t> g_fd{1};
// Mode 1 by default, so log lines go to standard error until SorvDebugMode(0) picks standard
// output.
std::atomic<uint8_t> g_mode{1};
// Six switch words, zero at start: the low byte of word 0 turns on PTS jumps, words 3 and 2 form a
// 64-bit threshold, and each byte of word 4 is one flag.
std::atomic<uint32_t> g_switch[6];
std::atomic<SorvLogSink> g_sink{nullptr};
std::atomic<void*> g_sinkCtx{nullptr};
}  // namespace

// The context is stored before the sink, so a log call that loads the new sink then also loads its
// context.
void SorvLogSinkSet(SorvLogSink sink, void* ctx) {
  g_sinkCtx.store(ctx);
  g_sink.store(sink);
}

// Returns the number of characters handed on, prefix included, or 0 when the level is filtered out
// or the write fails; the message is cut at 2047 characters.
int SorvLog(uint32_t level, const char* fmt, ...) {
  if (level > g_level.load()) return 0;
  char msg[2048];
  va_list ap;
  va_start(ap, fmt);
  vsnprintf(msg, sizeof msg, fmt, ap);
  va_end(ap);
  char prefix[16];
  // Only the last digit of the level is printed, so level 12 shows as "[SORV-2]: "; the longest
  // prefix, 10 characters, fits the buffer.
  snprintf(prefix, sizeof prefix, "[SORV-%u]: ", level % 10);
  if (SorvLogSink sink = g_sink.load()) {
    std::string line = std::string(prefix) + msg;
    sink(level, line.c_str(), g_sinkCtx.load());
    return static_cast<int>(line.size());
  }
  // Mode 0 is standard output; every other mode stands for the debugger
  // output, which is standard error here.
  FILE* out = g_mode.load() == 0 ? stdout : stderr;
  int n = fprintf(out, "%s%s", prefix, msg);
  fflush(out);
  return n < 0 ? 0 : n;
}

// Prints whatever the level and the mode; without the abort switch it returns after raising
// SORV_FS_ASSERT with value 1, so the caller carries on.
void SorvAssert(bool cond, const char* fmt, ...) {
  if (cond) return;
  char msg[512];
  va_list ap;
  va_start(ap, fmt);
  vsnprintf(msg, sizeof msg, fmt, ap);
  va_end(ap);
  fprintf(stderr, "[SORV-A]: %s", msg);
  fflush(stderr);
  if (SorvDbgAbortOnAssert()) abort();
  SorvRaiseStatus(SORV_FS_ASSERT, 1);
}

uint32_t SorvDbgWord(int i) { return g_switch[i].load(); }
bool SorvDbgPtsJump() { return (g_switch[0].load() & 0xFF) != 0; }
// Word 3 is the high half: word 3 = 1 and word 2 = 0x89ABCDEF give 0x189ABCDEF.
uint64_t SorvDbgPtsThreshold() {
  return (uint64_t{g_switch[3].load()} << 32) | g_switch[2].load();
}
// Any set bit in the flag's byte turns the flag on, e.g. word 4 = 0x00010100 sets align warning
// and timing only.
bool SorvDbgAbortOnAssert() { return (g_switch[4].load() & 0xFF) != 0; }
bool SorvDbgAlignWarn() { return (g_switch[4].load() & 0xFF00) != 0; }
bool SorvDbgTiming() { return (g_switch[4].load() & 0xFF0000) != 0; }
bool SorvDbgLifeStat() { return (g_switch[4].load() & 0xFF000000) != 0; }

// The callback is looked up on each call, and the stored param is passed back as its third
// argument.
void SorvRaiseStatus(int event, int value) {
  SorvFSStatusFun_t fun;
  int param;
  SorvStatusCallbackGet(&fun, &param);
  if (fun) fun(event, value, param);
}

SorvTiming::SorvTiming(const char* name, int line)
    : name_(name), line_(line), startMs_(0), on_(SorvDbgTiming()) {
  if (on_) startMs_ = SorvTickMs();
}

SorvTiming::~SorvTiming() {
  if (!on_) return;
  uint64_t took = SorvTickMs() - startMs_;
  // Only calls of 11 ms or more are logged, at level 1, so they pass the default level.
  if (took >= 11) SorvLog(1, "{%s}(%d): Took time %d ms\n", name_, line_, static_cast<int>(took));
}

}  // namespace tavrin

using namespace tavrin;

extern "C" {

// Each word is read on its own, so a concurrent set can leave a mix of old and new words.
SORV_API int SorvDbgSwitchGet(uint32_t words[6]) {
  if (!words) return SORV_ERR_PARAM;
  for (int i = 0; i < 6; ++i) words[i] = g_switch[i].load();
  return 0;
}

SORV_API int SorvDbgSwitchSet(const uint32_t words[6]) {
  if (!words) return SORV_ERR_PARAM;
  for (int i = 0; i < 6; ++i) g_switch[i].store(words[i]);
  return 0;
}

// Any value is taken; levels above it are dropped by SorvLog.
SORV_API int SorvDebugLevel(uint32_t level) {
  g_level.store(level);
  return 0;
}

SORV_API uint32_t SorvDebugLevelGet(void) { return g_level.load(); }

SORV_API int SorvDebugFd(uint32_t fd) {
  g_fd.store(fd);  // stored only; the log writes to the streams of its mode
  return 0;
}

// Mode 0 selects standard output; every other value selects standard error.
SORV_API int SorvDebugMode(uint8_t mode) {
  g_mode.store(mode);
  return 0;
}

}  // extern "C"
