/*
 * Routes libavcodec log messages into the SDK log through one sampler per severity. Through a
 * thread-local pointer that ScopedDecodeErrorTarget sets and restores, it also marks the decode on
 * the calling thread as failed.
 */
#include "sdk/codec/av_log_callback.h"

#include <cstdio>
#include <cstring>
#include <mutex>

extern "C" {
#include <libavutil/log.h>
}

#include "base/log_sampler.h"
#include "base/logging.h"

namespace tavrin::webrtc {
namespace {

thread_local bool* t_decodeError = nullptr;

}  // namespace

void AvLogCallback(void* /*context*/, int level, const char* format, va_list args) {
  if (level > AV_LOG_INFO) return;
  const bool error = level < AV_LOG_INFO;
  // The flag is set before sampling, so every error marks the decode even when its line is not
  // logged.
  if (error && t_decodeError) *t_decodeError = true;
  // A peer's broken stream gives a line or more per packet: sampled.
  static LogSampler errorLog, infoLog;
  const LoggingSeverity severity = error ? LS_ERROR : LS_INFO;
  const uint64_t taken = (error ? errorLog : infoLog).Take();
  if (taken == 0 || !LogMessage::IsLoggable(severity)) return;
  char text[4096];
  vsnprintf(text, sizeof text, format, args);
  size_t n = strlen(text);
  while (n > 0 && (text[n - 1] == '\n' || text[n - 1] == '\r')) text[--n] = '\0';
  SampledLogLine(__FILE__, __LINE__, severity, taken).stream()
      << "webrtc::AvLogCallback: avcodec:" << level << "," << text;
}

void InstallAvLogCallback() {
  static std::once_flag once;
  std::call_once(once, [] {
    av_log_set_level(AV_LOG_INFO);
    av_log_set_callback(AvLogCallback);
  });
}

// Saving the previous target lets nested scopes restore it in the destructor.
ScopedDecodeErrorTarget::ScopedDecodeErrorTarget(bool* flag) : previous_(t_decodeError) {
  t_decodeError = flag;
}

ScopedDecodeErrorTarget::~ScopedDecodeErrorTarget() { t_decodeError = previous_; }

}  // namespace tavrin::webrtc
