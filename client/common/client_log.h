// The client's log seam: every helper here logs through ClientLog, which
// forwards to a replaceable sink: the SDK's QztLog facility unless a test
// installs its own with SetClientLogSink.
#pragma once

#include <string>

namespace tavrin {

enum class ClientLogSeverity { kInfo, kWarning, kError };

// file: the source file the line comes from (callers pass __FILE__).
using ClientLogSink = void (*)(ClientLogSeverity severity, const char* file, const std::string& text);

// Installs sink (nullptr restores the QztLog sink); returns the previous one
// (nullptr for the QztLog sink).
ClientLogSink SetClientLogSink(ClientLogSink sink);

// Control characters in text are escaped before the sink sees them. `line`
// is the caller's line, which the default sink writes beside the file; a
// file's own helpers take it as their default argument too.
void ClientLog(ClientLogSeverity severity, const char* file, const std::string& text, int line = __builtin_LINE());

// A source file's own log lines, with its name and line: the defaults are
// the caller's, so sources compiled together still log under their own names.
inline void LogInfo(const std::string& text, const char* file = __builtin_FILE(), int line = __builtin_LINE()) {
  ClientLog(ClientLogSeverity::kInfo, file, text, line);
}
inline void LogWarning(const std::string& text, const char* file = __builtin_FILE(), int line = __builtin_LINE()) {
  ClientLog(ClientLogSeverity::kWarning, file, text, line);
}
inline void LogError(const std::string& text, const char* file = __builtin_FILE(), int line = __builtin_LINE()) {
  ClientLog(ClientLogSeverity::kError, file, text, line);
}

}  // namespace tavrin
