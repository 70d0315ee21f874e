// The engine's trace file (velmora_w.txt): one line per statement, written by
// every engine component and by the codec and AVI code, filtered by a level
// mask. It is separate from the SDK log; the conductor points it at a file,
// switches it off, and rotates it through ReopenUnderLock.
#pragma once

#include <cstdint>
#include <string>

#include "base/log_rotation.h"
#include "base/log_sampler.h"

namespace tavrin::webrtc {

// Trace levels are bits; the filter is a mask of the levels written.
enum TraceLevel : unsigned {
  kTraceNone = 0x0000,
  kTraceStateInfo = 0x0001,
  kTraceWarning = 0x0002,
  kTraceError = 0x0004,
  kTraceCritical = 0x0008,
  kTraceApiCall = 0x0010,
  kTraceModuleCall = 0x0020,
  kTraceMemory = 0x0100,
  kTraceTimer = 0x0200,
  kTraceStream = 0x0400,
  kTraceDebug = 0x0800,
  kTraceInfo = 0x1000,
  kTraceAll = 0xFFFF,
};

// The component a line comes from; written into the line as its name.
enum TraceModule {
  kTraceUndefined = 0,
  kTraceVoice,
  kTraceVideo,
  kTraceUtility,
  kTraceRtpRtcp,
  kTraceTransport,
  kTraceAudioCoding,
  kTraceAudioProcessing,
  kTraceAudioDevice,
  kTraceVideoCoding,
  kTraceVideoRenderer,
  kTraceVideoCapture,
  kTraceVideoProcessing,
  kTraceFile,
};

const char* TraceModuleName(TraceModule module);
const char* TraceLevelName(TraceLevel level);

class Trace {
 public:
  // Points the trace at `path` (appending), or closes it when `path` is
  // empty. Returns false when the file cannot be opened; the trace is then
  // off.
  static bool SetTraceFile(const std::string& path);
  static std::string TraceFile();
  static void SetLevelFilter(unsigned filter);
  static unsigned LevelFilter();
  static bool Enabled(TraceLevel level);

  // Writes one line "<time> <LEVEL> <module>:<id> <text>" when `level`
  // passes the filter and a file is open. Control characters in the text are
  // escaped, so a statement is always one line.
  static void Add(TraceLevel level, TraceModule module, int32_t id, const char* format, ...)
      __attribute__((format(printf, 4, 5)));

  // The rotation hook for RotateLogFiles: closes the file, runs the move,
  // opens the same path again, all under the trace lock.
  static ReopenUnderLock Reopener();
};

}  // namespace tavrin::webrtc

// Trace statement that skips formatting when the level is filtered out.
#define ENGINE_TRACE(level, module, id, ...)                                \
  do {                                                                       \
    if (::tavrin::webrtc::Trace::Enabled(level))                             \
      ::tavrin::webrtc::Trace::Add((level), (module), (id), __VA_ARGS__);    \
  } while (0)

// A trace statement that a sender can provoke at will (one per packet), kept
// to what `sampler` (a LogSampler) lets through; a line written after some
// were not ends with how many. The format must be a string literal.
#define ENGINE_TRACE_SAMPLED(sampler, level, module, id, format, ...)                                       \
  do {                                                                                                       \
    if (const uint64_t tavrinTaken = (sampler).Take(); tavrinTaken > 1)                                      \
      ENGINE_TRACE(level, module, id, format " (%llu more like it not logged)" __VA_OPT__(, ) __VA_ARGS__,   \
                   static_cast<unsigned long long>(tavrinTaken - 1));                                        \
    else if (tavrinTaken == 1)                                                                               \
      ENGINE_TRACE(level, module, id, format __VA_OPT__(, ) __VA_ARGS__);                                    \
  } while (0)
