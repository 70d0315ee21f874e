// Engine trace: a process-wide file guarded by one lock; the level filter is
// an atomic so that filtered statements cost one load.
#include "engine/trace.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <ctime>
#include <mutex>
#include <sys/time.h>

#include "base/log_text.h"

namespace tavrin::webrtc {
namespace {

// The mask of enabled levels. It only gates statements, so relaxed loads are enough.
std::atomic<unsigned> g_filter{kEngineTraceFilter};
// Mirrors whether a file is open, so Enabled can check it without taking the lock. It is stored
// with release while the lock is held.
std::atomic<bool> g_open{false};

struct TraceState {
  std::mutex lock;  // guards file and path
  FILE* file = nullptr;
  std::string path;
};

TraceState& State() {
  static TraceState* state = new TraceState;  // never destroyed: traced from exit paths
  return *state;
}

// The caller must hold s.lock. Any open file is closed first. The path is recorded even if opening
// fails, and "ae" appends and sets close-on-exec. Returns false only when a non-empty path cannot
// be opened; an empty path switches the trace off and returns true.
bool OpenLocked(TraceState& s, const std::string& path) {
  if (s.file) {
    fclose(s.file);
    s.file = nullptr;
  }
  s.path = path;
  if (!path.empty()) s.file = fopen(path.c_str(), "ae");
  g_open.store(s.file != nullptr, std::memory_order_release);
  return path.empty() || s.file != nullptr;
}

}  // namespace

// Values outside the listed modules fall out of the switch and become "UNDEFINED".
const char* TraceModuleName(TraceModule module) {
  switch (module) {
    case kTraceVoice: return "VOICE";
    case kTraceVideo: return "VIDEO";
    case kTraceUtility: return "UTILITY";
    case kTraceRtpRtcp: return "RTP/RTCP";
    case kTraceTransport: return "TRANSPORT";
    case kTraceAudioCoding: return "AUDIO CODING";
    case kTraceAudioProcessing: return "AUDIO PROCESSING";
    case kTraceAudioDevice: return "AUDIO DEVICE";
    case kTraceVideoCoding: return "VIDEO CODING";
    case kTraceVideoRenderer: return "VIDEO RENDER";
    case kTraceVideoCapture: return "VIDEO CAPTURE";
    case kTraceVideoProcessing: return "VIDEO PROCESSING";
    case kTraceFile: return "FILE";
    case kTraceUndefined: break;
  }
  return "UNDEFINED";
}

const char* TraceLevelName(TraceLevel level) {
  switch (level) {
    case kTraceStateInfo: return "STATEINFO";
    case kTraceWarning: return "WARNING";
    case kTraceError: return "ERROR";
    case kTraceCritical: return "CRITICAL";
    case kTraceApiCall: return "APICALL";
    case kTraceModuleCall: return "MODULECALL";
    case kTraceMemory: return "MEMORY";
    case kTraceTimer: return "TIMER";
    case kTraceStream: return "STREAM";
    case kTraceDebug: return "DEBUG";
    case kTraceInfo: return "DEBUGINFO";
    // A combined mask such as kTraceAll, or kTraceNone, has no single name and gets an empty
    // string.
    default: return "";
  }
}

bool Trace::SetTraceFile(const std::string& path) {
  TraceState& s = State();
  std::lock_guard<std::mutex> guard(s.lock);
  return OpenLocked(s, path);
}

std::string Trace::TraceFile() {
  TraceState& s = State();
  std::lock_guard<std::mutex> guard(s.lock);
  return s.path;
}

void Trace::SetLevelFilter(unsigned filter) { g_filter.store(filter, std::memory_order_relaxed); }

unsigned Trace::LevelFilter() { return g_filter.load(std::memory_order_relaxed); }

// A statement needs both its level bit in the mask and an open file. ENGINE_TRACE calls this
// before formatting anything.
bool Trace::Enabled(TraceLevel level) {
  return (g_filter.load(std::memory_order_relaxed) & level) != 0 &&
         g_open.load(std::memory_order_acquire);
}

void Trace::Add(TraceLevel level, TraceModule module, int32_t id, const char* format, ...) {
  if (!Enabled(level)) return;
  char text[1024];
  va_list args;
  va_start(args, format);
  // Longer text is cut to 1023 characters plus the terminator.
  vsnprintf(text, sizeof(text), format, args);
  va_end(args);

  timeval now{};
  gettimeofday(&now, nullptr);
  tm local{};
  localtime_r(&now.tv_sec, &local);
  char stamp[32];
  // Local time as hh:mm:ss:mmm. The milliseconds are microseconds / 1000, so 123456 µs shows as
  // 123.
  snprintf(stamp, sizeof(stamp), "%02d:%02d:%02d:%03ld", local.tm_hour, local.tm_min,
           local.tm_sec, static_cast<long>(now.tv_usec / 1000));
  std::string line = std::string(stamp) + " " + TraceLevelName(level) + " " +
                     TraceModuleName(module) + ":" + std::to_string(id) + " " +
                     EscapeControlChars(text) + "\n";

  TraceState& s = State();
  std::lock_guard<std::mutex> guard(s.lock);
  // The file is checked again under the lock, because it may have been closed or rotated after
  // Enabled returned true.
  if (!s.file) return;
  fwrite(line.data(), 1, line.size(), s.file);
  // Flushing before the lock is released puts each whole line in the file before a rotation can
  // close it.
  fflush(s.file);
}

ReopenUnderLock Trace::Reopener() {
  // The lock is held across close, move and reopen, so no Add can write between them. When no file
  // is open, the move callback is not run at all.
  return [](const std::function<void()>& moveAside) {
    TraceState& s = State();
    std::lock_guard<std::mutex> guard(s.lock);
    if (!s.file) return;
    fclose(s.file);
    s.file = nullptr;
    moveAside();
    // Reopens the recorded path. If that fails, g_open drops to false and the trace stays off.
    OpenLocked(s, s.path);
  };
}

}  // namespace tavrin::webrtc
