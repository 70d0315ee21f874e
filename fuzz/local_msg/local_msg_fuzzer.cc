// libFuzzer target: one LAN datagram through unpacking and the decision, for
// every combination of known device and history window.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "base/logging.h"
#include "client/main_window/local_msg_decision.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const auto msgs = tavrin::UnpackLocalDatagram(std::string_view(reinterpret_cast<const char*>(data), size));
  for (const auto& msg : msgs) {
    for (int flags = 0; flags < 4; ++flags) {
      const auto post = tavrin::DecideLocalMsg(msg, "10.0.0.1", flags & 1, flags & 2);
      if (post && (post->msg == 0 || post->text.empty() || msg.cid.empty())) __builtin_trap();
    }
  }
  return 0;
}
