// The client's log seam: hands each line to the installed sink, by default
// the SDK's QztLog facility (which escapes control characters itself).
#include "client/common/client_log.h"

#include <atomic>

#include "base/log_text.h"
#include "base/qzt_log.h"

namespace tavrin {
namespace {

void QztLogSink(ClientLogSeverity severity, const char* file, const std::string& text) {
  const int level = severity == ClientLogSeverity::kError     ? 2
                    : severity == ClientLogSeverity::kWarning ? 1
                                                              : 0;
  QztLog(file ? file : "", 0, level).stream() << text;
}

std::atomic<ClientLogSink> g_sink{&QztLogSink};

}  // namespace

ClientLogSink SetClientLogSink(ClientLogSink sink) {
  return g_sink.exchange(sink ? sink : &QztLogSink);
}

void ClientLog(ClientLogSeverity severity, const char* file, const std::string& text) {
  g_sink.load()(severity, file, EscapeControlChars(text));
}

}  // namespace tavrin
