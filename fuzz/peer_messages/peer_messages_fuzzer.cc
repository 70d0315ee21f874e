// Fuzzes the peer messages a call takes through the server: a stream of
// msgpack objects goes to the handlers of a relay-mode call and of a probing
// call (no socket: nothing leaves the process). No input may crash; the
// state and the best NetType always stay in range.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include <msgpack/object.hpp>

#include "base/logging.h"
#include "base/thread.h"
#include "sdk/msg/msg_stream_unpacker.h"
#include "sdk/p2p/peer_connection.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static tavrin::rtc::Thread* thread = [] {
    auto* t = new tavrin::rtc::Thread("fuzz-worker");
    return t;
  }();
  static tavrin::rtc::NatRelayTables tables;
  tavrin::PeerConfig relay;
  tavrin::PeerConfig probing;
  probing.relay = false;
  probing.fastp2p = size > 0 && (data[0] & 1);
  tavrin::PeerConnection calls[] = {{relay, thread, &tables}, {probing, thread, &tables}};
  for (tavrin::PeerConnection& pc : calls) {
    tavrin::MsgStreamUnpacker unpacker;
    unpacker.Feed(reinterpret_cast<const char*>(data), size);
    msgpack::object_handle oh;
    for (int i = 0; i < 64 && unpacker.Next(oh) == tavrin::MsgDecodeStatus::kObject; ++i) {
      pc.HandleMessage(oh.get());
      if (pc.state() < 0 || pc.state() > 5 || pc.bestNetType() < 0 || pc.bestNetType() > 2) std::abort();
    }
  }
  return 0;
}
