// Trace statements of the codec and AVI code: each line names the source
// file, line and qualified function ("webrtc::H264Encoder::Encode") before
// the text, and goes to the engine trace (velmora_w.txt).
#pragma once

#include "engine/trace.h"

namespace tavrin {

// "int tavrin::webrtc::H264Encoder::Encode(const X&)" -> "webrtc::H264Encoder::Encode".
std::string QualifiedFunctionName(const char* prettyFunction);

void CodecTraceAdd(webrtc::TraceLevel level, webrtc::TraceModule module, const char* file,
                   int line, const char* prettyFunction, const char* format, ...)
    __attribute__((format(printf, 6, 7)));

}  // namespace tavrin

#define CODEC_TRACE(level, module, ...)                                                   \
  do {                                                                                    \
    if (::tavrin::webrtc::Trace::Enabled(level))                                          \
      ::tavrin::CodecTraceAdd((level), (module), __FILE__, __LINE__, __PRETTY_FUNCTION__, \
                              __VA_ARGS__);                                               \
  } while (0)
