// The client's log seam: hands each line to the installed sink, by default
// the SDK's QztLog facility (which escapes control characters itself).
#include "client/common/client_log.h"

#include <atomic>

#include "base/log_text.h"
#include "base/qzt_log.h"

namespace tavrin {
namespace {

void QztLogSink(ClientLogSeverity severity, const char* file, const std::string& text, int line) {
  const int level = severity == ClientLogSeverity::kError     ? 2
                    : severity == ClientLogSeverity::kWarning ? 1
                                                              : 0;
  QztLog(file ? file : "", line, level).stream() << text;
}

// nullptr: the QztLog sink, which also takes the line.
std::atomic<ClientLogSink> g_sink{nullptr};

}  // namespace

ClientLogSink SetClientLogSink(ClientLogSink sink) { return g_sink.exchange(sink); }

void ClientLog(ClientLogSeverity severity, const char* file, const std::string& text, int line) {
  if (const ClientLogSink sink = g_sink.load()) sink(severity, file, EscapeControlChars(text));
  else QztLogSink(severity, file, EscapeControlChars(text), line);
}

}  // namespace tavrin
