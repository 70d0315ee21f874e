// The process-wide, line-oriented log of the SDK, engine and client.
//
// A statement is a LogMessage: it collects text in stream(), and its
// destructor finishes the line and hands it to standard error (at or above
// the debug threshold) and to every registered sink whose severity it meets.
// Write statements through the macros, which skip building the line when
// nothing would take it:
//
//   TAVRIN_LOG(LS_INFO) << "Conductor|" << "EnableLog:" << enable;
//   TAVRIN_LOG_ERRNO(LS_ERROR) << "PeerConnection|" << "bind failed";
//
// With the program's options ("info file tstamp") a line reads
//   20260314-07:08:09.123|QZTAPI|GetAccount
//   20260314-07:08:09.124|Warning(qzt_api.cc:88): QZTAPI|dev:1234 not exist
// Control characters in a statement's text are escaped (log_text.h), so a
// statement is always exactly one line. Secrets never go into a statement:
// use Redacted / RedactFields from log_text.h.
#pragma once

#include <memory>
#include <sstream>
#include <string>
#include <string_view>

#include "base/log_sink.h"

namespace tavrin {

// Ascending. Words in lines: "Sensitive", "Verbose", "Info", "Warning",
// "Error"; any other value is written "<unknown>". LS_NONE is only a threshold.
enum LoggingSeverity : int {
  LS_SENSITIVE = 0,
  LS_VERBOSE = 1,
  LS_INFO = 2,
  LS_WARNING = 3,
  LS_ERROR = 4,
  LS_NONE = 5,
};

// What kind of error code a statement carries: none, an errno value, or a
// system error code (on this platform also an errno value).
enum LogErrorContext : int {
  ERRCTX_NONE = 0,
  ERRCTX_ERRNO = 1,
  ERRCTX_SYSTEM = 2,
};

class LogMessage {
 public:
  // `file` is the statement's source path (only its base name is written).
  // With an error context the line ends in " : [0x%08x] <message>". `module`
  // names an extra message source on platforms that have them; here errno
  // messages come from the C library and `module` is not consulted.
  LogMessage(const char* file, int line, LoggingSeverity severity,
             LogErrorContext context = ERRCTX_NONE, int error = 0,
             const char* module = nullptr);
  ~LogMessage();

  LogMessage(const LogMessage&) = delete;
  LogMessage& operator=(const LogMessage&) = delete;

  std::ostream& stream() { return stream_; }

  // Whether a statement of `severity` reaches anything: minimum severity <= it.
  static bool IsLoggable(LoggingSeverity severity);

  // Parses blank-separated options and (re)opens the file sink at `filename`:
  // "tstamp" and "thread" turn on the time and thread-id prefixes; "sensitive",
  // "verbose", "info", "warning", "error", "none" set the current level
  // (Verbose at the start); "file" gives it to the file sink, "debug" to
  // standard error; other words are ignored. The file level starts at the
  // present sinks' level, so the file is reopened unless it ends at "none".
  // A file that cannot be opened leaves no sink. The program passes
  // "info file tstamp" and "<sdk path>/velmora_t.txt".
  static void ConfigureLogging(std::string_view options, const std::string& filename);

  // Sink list. The log owns its sinks; removing one closes it.
  static void RemoveAllLogSinks();
  static void ReplaceSinks(std::unique_ptr<LogSink> sink, LoggingSeverity severity);
  static void AddSink(std::unique_ptr<LogSink> sink, LoggingSeverity severity);
  // Lowest severity among all sinks (sink null) or of `sink`; LS_NONE if none.
  static LoggingSeverity MinSinkSeverity(const LogSink* sink = nullptr);

  // Direct settings, also used by tests to start from a known state.
  // ConfigureLogging only ever turns the prefixes on.
  static void LogTimestamps(bool on);
  static void LogThreads(bool on);
  static void LogToDebug(LoggingSeverity threshold);  // standard error threshold
  static bool TimestampsOn();
  static bool ThreadIdsOn();
  static LoggingSeverity DebugThreshold();
  static LoggingSeverity MinSeverity();

  // Runs `fn` holding the log lock (recursive), so no line reaches or misses
  // a sink while it runs; log rotation swaps the file this way.
  template <typename Fn>
  static void WithLogLock(Fn&& fn) {
    LockLog();
    struct Unlock {
      ~Unlock() { UnlockLog(); }
    } unlock;
    fn();
  }

 private:
  static void LockLog();
  static void UnlockLog();
  static void UpdateMinSeverity();

  LoggingSeverity severity_;
  std::ostringstream stream_;
  std::string errorText_;
  // A write to the sinks taking this long (ms) is reported as "Slow log".
  long long slowWriteMs_ = 50;
};

// Lets the macros below be an expression whatever the stream's type.
struct LogMessageVoidify {
  void operator&(std::ostream&) {}
};

}  // namespace tavrin

// Statement at a run-time severity (a LoggingSeverity value).
#define TAVRIN_LOG_V(sev)                               \
  !::tavrin::LogMessage::IsLoggable(sev)                \
      ? (void)0                                         \
      : ::tavrin::LogMessageVoidify() &                 \
            ::tavrin::LogMessage(__FILE__, __LINE__, sev).stream()

// Statement at a fixed severity: TAVRIN_LOG(LS_INFO) << ...
#define TAVRIN_LOG(sev) TAVRIN_LOG_V(::tavrin::sev)

// Statement with an error code: TAVRIN_LOG_E(LS_ERROR, ERRNO, err) << ...
#define TAVRIN_LOG_E(sev, ctx, err)                                              \
  !::tavrin::LogMessage::IsLoggable(::tavrin::sev)                               \
      ? (void)0                                                                  \
      : ::tavrin::LogMessageVoidify() &                                          \
            ::tavrin::LogMessage(__FILE__, __LINE__, ::tavrin::sev,              \
                                 ::tavrin::ERRCTX_##ctx, err)                    \
                .stream()

// Statement carrying the current errno.
#define TAVRIN_LOG_ERRNO(sev) TAVRIN_LOG_E(sev, ERRNO, errno)
