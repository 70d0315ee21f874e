// Trace statements of the engine wrapper layer: engine trace, utility
// module, each line led by "(file:line), function(), ".
#pragma once

#include "engine/trace.h"

#define MEDIAAPI_TRACE(level, fmt, ...)                                                       \
  ENGINE_TRACE(level, ::tavrin::webrtc::kTraceUtility, -1, "(%s:%u), %s(), " fmt, __FILE__, \
               static_cast<unsigned>(__LINE__), __func__ __VA_OPT__(, ) __VA_ARGS__)
#define MEDIAAPI_ERROR(fmt, ...) MEDIAAPI_TRACE(::tavrin::webrtc::kTraceError, fmt __VA_OPT__(, ) __VA_ARGS__)
#define MEDIAAPI_DEBUG(fmt, ...) MEDIAAPI_TRACE(::tavrin::webrtc::kTraceDebug, fmt __VA_OPT__(, ) __VA_ARGS__)
#define MEDIAAPI_INFO(fmt, ...) MEDIAAPI_TRACE(::tavrin::webrtc::kTraceInfo, fmt __VA_OPT__(, ) __VA_ARGS__)
