// Fatal configuration checks of the audio codecs: a failed check writes the
// condition and its message to the engine trace and ends the process. The
// codec table admits no configuration that reaches one; they guard direct
// construction with a configuration outside it.
#pragma once

#include <cstdlib>

#include "engine/trace.h"

#define AUDIO_CHECK(condition, message)                                                   \
  do {                                                                                     \
    if (!(condition)) {                                                                    \
      ::tavrin::webrtc::Trace::Add(::tavrin::webrtc::kTraceCritical,                      \
                                   ::tavrin::webrtc::kTraceAudioCoding, -1,                \
                                   "(%s:%d) Check failed: %s %s", __FILE__, __LINE__,      \
                                   #condition, message);                                   \
      std::abort();                                                                        \
    }                                                                                      \
  } while (0)
