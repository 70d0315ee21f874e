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

}  // namespace tavrin
