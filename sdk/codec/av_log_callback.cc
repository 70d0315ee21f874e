#include "sdk/codec/av_log_callback.h"

#include <cstdio>
#include <cstring>
#include <mutex>

extern "C" {
#include <libavutil/log.h>
}

#include "base/logging.h"

namespace tavrin::webrtc {
namespace {

thread_local bool* t_decodeError = nullptr;

}  // namespace

void AvLogCallback(void* /*context*/, int level, const char* format, va_list args) {
  if (level > AV_LOG_INFO) return;
  if (level < AV_LOG_INFO && t_decodeError) *t_decodeError = true;
  char text[4096];
  vsnprintf(text, sizeof text, format, args);
  size_t n = strlen(text);
  while (n > 0 && (text[n - 1] == '\n' || text[n - 1] == '\r')) text[--n] = '\0';
  TAVRIN_LOG_V(level < AV_LOG_INFO ? LS_ERROR : LS_INFO)
      << "webrtc::AvLogCallback: avcodec:" << level << "," << text;
}

void InstallAvLogCallback() {
  static std::once_flag once;
  std::call_once(once, [] {
    av_log_set_level(AV_LOG_INFO);
    av_log_set_callback(AvLogCallback);
  });
}

ScopedDecodeErrorTarget::ScopedDecodeErrorTarget(bool* flag) : previous_(t_decodeError) {
  t_decodeError = flag;
}

ScopedDecodeErrorTarget::~ScopedDecodeErrorTarget() { t_decodeError = previous_; }

}  // namespace tavrin::webrtc
