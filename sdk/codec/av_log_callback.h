// The log callback installed into libavcodec. Messages at warning level or
// worse (level below 32) go to the SDK log at Error and mark the decode that
// runs on this thread as failed; info messages (32) go at Info; anything
// chattier (verbose, debug, trace) is dropped, since libavcodec writes a
// debug line per NAL unit.
#pragma once

#include <cstdarg>

namespace tavrin::webrtc {

void AvLogCallback(void* context, int level, const char* format, va_list args);

// Installs AvLogCallback and passes libavcodec no message above info. Safe to
// call again.
void InstallAvLogCallback();

// While alive, messages below level 32 on this thread set `*flag`. Decoders
// run libavcodec synchronously on their calling thread, so each decoder sees
// only its own messages.
class ScopedDecodeErrorTarget {
 public:
  explicit ScopedDecodeErrorTarget(bool* flag);
  ~ScopedDecodeErrorTarget();
  ScopedDecodeErrorTarget(const ScopedDecodeErrorTarget&) = delete;
  ScopedDecodeErrorTarget& operator=(const ScopedDecodeErrorTarget&) = delete;

 private:
  bool* previous_;
};

}  // namespace tavrin::webrtc
