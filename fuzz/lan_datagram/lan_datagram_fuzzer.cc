// libFuzzer target over one received LAN datagram: header checks, dispatch
// and every handler's body reads, with a device table behind the sink. An
// input whose first byte is 0xFF is instead a message-array buffer for the
// send table (the arrays a caller hands to SendFactoryMsg).
#include <cstddef>
#include <cstdint>
#include <string>

#include <msgpack/object.hpp>

#include "base/logging.h"
#include "sdk/lan/lan_device_table.h"
#include "sdk/lan/lan_receive_handlers.h"
#include "sdk/lan/lan_send_table.h"
#include "sdk/msg/msg_stream_unpacker.h"

namespace {

class TableSink : public tavrin::LanReceiveSink {
 public:
  void DeliverLocalMsg(const tavrin::rtc::SocketAddress&, const std::string& packed) override {
    if (packed.empty()) __builtin_trap();  // every delivery is an encoded array
  }
  void RefreshDevice(const std::string& cid, const std::string& ip) override { table.Refresh(cid, ip, ++now); }
  bool IsFileRequestAddress(const std::string& cid, const std::string& ip) override {
    // Every device heard counts as asked, so answers reach their handlers.
    const auto entry = table.Find(cid);
    return entry && entry->ip == ip;
  }
  tavrin::LanDeviceTable table{8, 4};
  int64_t now = 0;
};

void SendPath(const uint8_t* data, size_t size) {
  tavrin::MsgStreamUnpacker unpacker(65536);
  unpacker.Feed(reinterpret_cast<const char*>(data), size);
  msgpack::object_handle handle;
  while (unpacker.Next(handle) == tavrin::MsgDecodeStatus::kObject) {
    try {
      tavrin::EncodeLocalMsg(handle.get());
    } catch (const msgpack::type_error&) {
      return;
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool quiet = [] {
    tavrin::LogMessage::RemoveAllLogSinks();
    tavrin::LogMessage::LogToDebug(tavrin::LS_NONE);
    return true;
  }();
  (void)quiet;
  if (size > 2048) return 0;  // the receive buffer's size
  if (size > 0 && data[0] == 0xFF) {
    SendPath(data + 1, size - 1);
    return 0;
  }
  static TableSink sink;
  const tavrin::rtc::SocketAddress from("127.0.0.2", 10008);
  tavrin::HandleLocalDatagram(data, size, from, sink);
  if (sink.table.size() > sink.table.capacity()) __builtin_trap();
  return 0;
}
