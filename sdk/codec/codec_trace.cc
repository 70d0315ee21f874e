/*
 * Formats codec trace lines. CodecTraceAdd formats the caller's text, cuts the file path to its
 * base name, adds the name QualifiedFunctionName trims from __PRETTY_FUNCTION__, and passes the
 * line to webrtc::Trace::Add.
 */
#include "sdk/codec/codec_trace.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

namespace tavrin {

std::string QualifiedFunctionName(const char* prettyFunction) {
  std::string name = prettyFunction ? prettyFunction : "";
  // Cut the parameter list, then the return type (the last blank outside
  // template brackets before the name).
  const size_t paren = name.find('(');
  if (paren != std::string::npos) name.resize(paren);
  int depth = 0;
  // The backward scan counts angle brackets, so blanks inside template arguments such as
  // "std::pair<int, int> >" are passed over.
  for (size_t i = name.size(); i-- > 0;) {
    if (name[i] == '>') ++depth;
    if (name[i] == '<') --depth;
    if (name[i] == ' ' && depth == 0) {
      name.erase(0, i + 1);
      break;
    }
  }
  static constexpr char kOurs[] = "tavrin::";
  // Only a leading "tavrin::" is dropped; "{anonymous}::X264Log" keeps its prefix.
  if (name.rfind(kOurs, 0) == 0) name.erase(0, sizeof(kOurs) - 1);
  return name;
}

void CodecTraceAdd(webrtc::TraceLevel level, webrtc::TraceModule module, const char* file,
                   int line, const char* prettyFunction, const char* format, ...) {
  char text[1024];
  va_list args;
  va_start(args, format);
  vsnprintf(text, sizeof text, format, args);
  va_end(args);
  const char* base = file ? strrchr(file, '/') : nullptr;
  base = base ? base + 1 : (file ? file : "");
  webrtc::Trace::Add(level, module, 0, "%s(%d) %s: %s", base, line,
                     QualifiedFunctionName(prettyFunction).c_str(), text);
}

}  // namespace tavrin
