// Line formatting, thresholds and the sink list of the process-wide log.
#include "base/logging.h"

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <limits>
#include <mutex>
#include <utility>
#include <vector>

#include "base/file_log_sink.h"
#include "base/log_text.h"

namespace tavrin {
namespace {

// Lines of at least this severity carry the word, file and line.
constexpr LoggingSeverity kContextThreshold = LS_WARNING;

// Read on every statement from any thread, written rarely: atomics, so the
// readers need no lock.
std::atomic<bool> gTimestamps{false};
std::atomic<bool> gThreadIds{false};
// gMinSeverity is the lowest of the stderr threshold and every sink's severity, and
// UpdateMinSeverity keeps it so.
std::atomic<int> gDebugThreshold{LS_INFO};
std::atomic<int> gMinSeverity{LS_INFO};

struct SinkEntry {
  // The entry owns its sink, so clearing the list destroys the sinks.
  std::unique_ptr<LogSink> sink;
  LoggingSeverity severity;
};

// The log lock: guards the sink list, the recomputation of the minimum
// severity and every write to a sink. Recursive, because a slow write is
// reported while it is held and rotation reconfigures under it.
// Both live until the process ends (never destroyed), so a statement from a
// thread or a static destructor running late still finds them.
std::recursive_mutex& LogLock() {
  static auto* lock = new std::recursive_mutex;
  return *lock;
}

std::vector<SinkEntry>& Sinks() {
  static auto* sinks = new std::vector<SinkEntry>;
  return *sinks;
}

const char* SeverityWord(LoggingSeverity severity) {
  switch (severity) {
    case LS_SENSITIVE: return "Sensitive";
    case LS_VERBOSE: return "Verbose";
    case LS_INFO: return "Info";
    case LS_WARNING: return "Warning";
    case LS_ERROR: return "Error";
    // LS_NONE and any value outside the named severities land here.
    default: return "<unknown>";
  }
}

// Part after the last slash or backslash, whichever comes later.
const char* BaseName(const char* path) {
  // Example: "src\\net/a.cc" gives "a.cc", and a null path gives "".
  if (path == nullptr) return "";
  const char* base = path;
  for (const char* p = path; *p; ++p) {
    if (*p == '/' || *p == '\\') base = p + 1;
  }
  return base;
}

void AppendLocalTime(std::ostream& out) {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  std::tm local{};
  localtime_r(&now.tv_sec, &local);
  char buf[64];
  // The four-digit year makes the prefix 22 characters, the length HasTimePrefix checks;
  // milliseconds come from the nanoseconds.
  std::snprintf(buf, sizeof(buf), "%4d%02d%02d-%02d:%02d:%02d.%03d|", local.tm_year + 1900,
                local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec,
                static_cast<int>(now.tv_nsec / 1000000));
  out << buf;
}

std::string ErrorText(LogErrorContext context, int error) {
  char code[16];
  // The error is printed as unsigned hex, for example 2 gives "[0x00000002]".
  std::snprintf(code, sizeof(code), "[0x%08x]", static_cast<unsigned>(error));
  std::string text = code;
  char buf[256];
  // The GNU form may return a static string rather than buf, so its return value is used instead
  // of buf.
  const char* message = strerror_r(error, buf, sizeof(buf));  // GNU form
  std::string detail = message ? message : "";
  if (context == ERRCTX_SYSTEM) {
    while (!detail.empty() && std::strchr(" \t\r\n", detail.back())) detail.pop_back();
  }
  if (!detail.empty()) text += " " + detail;
  return text;
}

void WriteToStderr(const std::string& line) {
  const char* data = line.data();
  size_t left = line.size();
  // Partial writes are resumed and EINTR is retried; any other error drops the rest of the line.
  while (left > 0) {
    const ssize_t n = ::write(STDERR_FILENO, data, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    data += n;
    left -= static_cast<size_t>(n);
  }
}

}  // namespace

LogMessage::LogMessage(const char* file, int line, LoggingSeverity severity,
                       LogErrorContext context, int error, const char* /*module*/)
    : severity_(severity) {
  // Prefix order is time, then thread id in hex, then the severity word with file and line.
  if (gTimestamps.load(std::memory_order_relaxed)) AppendLocalTime(stream_);
  if (gThreadIds.load(std::memory_order_relaxed)) {
    stream_ << "[" << std::hex << static_cast<long>(gettid()) << std::dec << "] ";
  }
  if (severity_ >= kContextThreshold) {
    stream_ << SeverityWord(severity_) << "(" << BaseName(file) << ":" << line << "): ";
  }
  if (context != ERRCTX_NONE) errorText_ = ErrorText(context, error);
}

LogMessage::~LogMessage() {
  // The whole text is escaped before its single line feed is added, so an embedded line feed
  // cannot split one statement into two lines.
  std::string line = EscapeControlChars(stream_.view());
  if (!errorText_.empty()) line += " : " + EscapeControlChars(errorText_);
  line += '\n';

  // stderr is written before the lock is taken, so it is not serialized with the sinks.
  if (severity_ >= gDebugThreshold.load(std::memory_order_relaxed)) WriteToStderr(line);

  // Holding the lock across every sink write is what keeps whole lines from interleaving.
  std::lock_guard<std::recursive_mutex> hold(LogLock());
  const auto start = std::chrono::steady_clock::now();
  for (const SinkEntry& entry : Sinks()) {
    if (severity_ >= entry.severity) entry.sink->Write(line);
  }
  const long long elapsedMs = std::chrono::duration_cast<std::chrono::milliseconds>(
                                  std::chrono::steady_clock::now() - start)
                                  .count();
  // The nested warning is destroyed inside this block while the lock is still held, which the
  // recursive lock allows. Its limit set to the maximum keeps it from reporting itself in turn.
  if (elapsedMs >= slowWriteMs_) {
    LogMessage slow(__FILE__, __LINE__, LS_WARNING);
    slow.slowWriteMs_ = std::numeric_limits<long long>::max();
    slow.stream() << "Slow log: took " << elapsedMs << "ms to write " << line.size()
                  << " bytes.";
  }
}

bool LogMessage::IsLoggable(LoggingSeverity severity) {
  // True when at least one output, stderr or a sink, would take the severity.
  return gMinSeverity.load(std::memory_order_relaxed) <= severity;
}

void LogMessage::ConfigureLogging(std::string_view options, const std::string& filename) {
  std::lock_guard<std::recursive_mutex> hold(LogLock());
  // Tokens apply left to right: a level word sets current, and "file" or "debug" take it. "info
  // debug verbose file" gives stderr Info and the file Verbose; "file" alone gives Verbose.
  LoggingSeverity current = LS_VERBOSE;
  auto debugLevel = static_cast<LoggingSeverity>(gDebugThreshold.load());
  // Starts from the lowest existing sink severity, LS_NONE when there is no sink.
  LoggingSeverity fileLevel = MinSinkSeverity(nullptr);

  static constexpr std::pair<std::string_view, LoggingSeverity> kLevels[] = {
      {"sensitive", LS_SENSITIVE}, {"verbose", LS_VERBOSE}, {"info", LS_INFO},
      {"warning", LS_WARNING},     {"error", LS_ERROR},     {"none", LS_NONE},
  };
  size_t pos = 0;
  while (pos < options.size()) {
    // Tokens are split on blanks, and unknown words are ignored.
    const size_t begin = options.find_first_not_of(' ', pos);
    if (begin == std::string_view::npos) break;
    size_t end = options.find(' ', begin);
    if (end == std::string_view::npos) end = options.size();
    const std::string_view token = options.substr(begin, end - begin);
    pos = end;

    if (token == "tstamp") {
      // These options only turn prefixes on; no token turns them off.
      gTimestamps = true;
    } else if (token == "thread") {
      gThreadIds = true;
    } else if (token == "file") {
      fileLevel = current;
    } else if (token == "debug") {
      debugLevel = current;
    } else {
      for (const auto& [word, level] : kLevels) {
        if (token == word) current = level;
      }
    }
  }

  gDebugThreshold = debugLevel;
  UpdateMinSeverity();

  std::unique_ptr<LogSink> sink;
  // ReplaceSinks removes every existing sink, test capture sinks included, even when no file sink
  // is opened.
  if (fileLevel != LS_NONE) sink = FileLogSink::Open(filename);
  ReplaceSinks(std::move(sink), fileLevel);
}

void LogMessage::RemoveAllLogSinks() {
  std::lock_guard<std::recursive_mutex> hold(LogLock());
  Sinks().clear();
  UpdateMinSeverity();
}

void LogMessage::ReplaceSinks(std::unique_ptr<LogSink> sink, LoggingSeverity severity) {
  std::lock_guard<std::recursive_mutex> hold(LogLock());
  Sinks().clear();
  // AddSink takes the lock again, which the recursive lock permits.
  if (sink) AddSink(std::move(sink), severity);
  UpdateMinSeverity();
}

void LogMessage::AddSink(std::unique_ptr<LogSink> sink, LoggingSeverity severity) {
  if (!sink) return;
  std::lock_guard<std::recursive_mutex> hold(LogLock());
  Sinks().push_back({std::move(sink), severity});
  UpdateMinSeverity();
}

// A null sink means all sinks; the result is LS_NONE when nothing matches.
LoggingSeverity LogMessage::MinSinkSeverity(const LogSink* sink) {
  std::lock_guard<std::recursive_mutex> hold(LogLock());
  LoggingSeverity lowest = LS_NONE;
  for (const SinkEntry& entry : Sinks()) {
    if (sink == nullptr || entry.sink.get() == sink) {
      if (entry.severity < lowest) lowest = entry.severity;
    }
  }
  return lowest;
}

void LogMessage::LogTimestamps(bool on) { gTimestamps = on; }
void LogMessage::LogThreads(bool on) { gThreadIds = on; }

void LogMessage::LogToDebug(LoggingSeverity threshold) {
  // Taken so the threshold and the sink list are read together when the minimum is recomputed.
  std::lock_guard<std::recursive_mutex> hold(LogLock());
  gDebugThreshold = threshold;
  UpdateMinSeverity();
}

bool LogMessage::TimestampsOn() { return gTimestamps; }
bool LogMessage::ThreadIdsOn() { return gThreadIds; }
LoggingSeverity LogMessage::DebugThreshold() {
  return static_cast<LoggingSeverity>(gDebugThreshold.load());
}
LoggingSeverity LogMessage::MinSeverity() {
  return static_cast<LoggingSeverity>(gMinSeverity.load());
}

// Holding the lock from outside keeps sinks from being written; being recursive, a statement from
// the same thread still proceeds.
void LogMessage::LockLog() { LogLock().lock(); }
void LogMessage::UnlockLog() { LogLock().unlock(); }

// Caller holds the log lock.
void LogMessage::UpdateMinSeverity() {
  // Starting from the stderr threshold makes stderr count even with no sinks.
  int lowest = gDebugThreshold.load();
  for (const SinkEntry& entry : Sinks()) {
    if (entry.severity < lowest) lowest = entry.severity;
  }
  gMinSeverity = lowest;
}

}  // namespace tavrin
