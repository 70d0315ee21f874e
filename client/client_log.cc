// The client's log seam: escapes control characters and hands the line to
// the installed sink.
#include "client/client_log.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <iostream>

namespace tavrin {
namespace {

// The default sink writes one line per call to stderr as "[level] name: text", with the file's
// directory part stripped.
void StderrSink(ClientLogSeverity severity, const char* file, const std::string& text) {
  const char* level = severity == ClientLogSeverity::kError     ? "error"
                      : severity == ClientLogSeverity::kWarning ? "warning"
                                                                : "info";
  const char* name = file ? file : "";
  if (const char* slash = std::strrchr(name, '/')) name = slash + 1;
  std::cerr << "[" << level << "] " << name << ": " << text << '\n';
}

std::atomic<ClientLogSink> g_sink{&StderrSink};

// Each byte below 0x20, and 0x7f, becomes \xNN, so a newline is written as \x0a and one call stays
// one line; bytes from 0x80 up pass through unchanged.
std::string Escape(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (unsigned char c : text) {
    if (c < 0x20 || c == 0x7f) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\x%02x", c);
      out += buf;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

}  // namespace

ClientLogSink SetClientLogSink(ClientLogSink sink) {
  // nullptr means the stderr sink, so the stored sink is never null and the previous sink returned
  // is never null either.
  return g_sink.exchange(sink ? sink : &StderrSink);
}

void ClientLog(ClientLogSeverity severity, const char* file, const std::string& text) {
  g_sink.load()(severity, file, Escape(text));
}

}  // namespace tavrin
