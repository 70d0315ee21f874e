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

// A codec trace statement that a sender can provoke at will (one per
// picture), kept to what `sampler` (a LogSampler) lets through; a line
// written after some were not ends with how many. The format must be a
// string literal.
#define CODEC_TRACE_SAMPLED(sampler, level, module, format, ...)                                           \
  do {                                                                                                     \
    if (const uint64_t tavrinTaken = (sampler).Take(); tavrinTaken > 1)                                    \
      CODEC_TRACE(level, module, format " (%llu more like it not logged)" __VA_OPT__(, ) __VA_ARGS__,      \
                  static_cast<unsigned long long>(tavrinTaken - 1));                                       \
    else if (tavrinTaken == 1)                                                                             \
      CODEC_TRACE(level, module, format __VA_OPT__(, ) __VA_ARGS__);                                       \
  } while (0)
