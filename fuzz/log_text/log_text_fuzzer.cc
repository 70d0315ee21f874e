// Feeds arbitrary bytes, as a peer or server might send them, through the
// control-character escaping, the secret redaction and the traffic log.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "base/log_sink.h"
#include "base/log_text.h"
#include "base/log_traffic.h"
#include "base/logging.h"

namespace {

// Takes every line, so each one is fully built, and checks it is one line.
class CheckingSink : public tavrin::LogSink {
 public:
  void Write(std::string_view line) override {
    if (line.empty() || line.back() != '\n' || line.find('\n') != line.size() - 1) std::abort();
  }
};

bool Setup() {
  tavrin::LogMessage::LogToDebug(tavrin::LS_NONE);
  tavrin::LogMessage::AddSink(std::make_unique<CheckingSink>(), tavrin::LS_SENSITIVE);
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool ready = Setup();
  (void)ready;
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  const std::string escaped = tavrin::EscapeControlChars(text);
  for (char c : escaped) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) std::abort();
  }

  const std::string redacted = tavrin::RedactFields(text);
  // Redacting twice changes nothing more.
  if (tavrin::RedactFields(redacted) != redacted) std::abort();

  tavrin::TrafficLogState state;
  const size_t half = size / 2;
  tavrin::LogTraffic(tavrin::LS_INFO, "fuzz", true, data, half, false, &state);
  tavrin::LogTraffic(tavrin::LS_INFO, "fuzz", true, data + half, size - half, false, &state);
  tavrin::LogTraffic(tavrin::LS_INFO, "fuzz", true, nullptr, 0, false, &state);
  tavrin::LogTraffic(tavrin::LS_INFO, "fuzz", false, data, size, true, nullptr);
  TAVRIN_LOG(LS_INFO) << "text:" << text;
  return 0;
}
