// libFuzzer target for the entry object's server-message dispatcher: every
// object decoded from the input goes, in order, through the header and the
// dispatcher against one state, so a device list early in the input opens
// the paths of the messages about known devices. Nothing may crash, hang or
// grow without bound; type errors drop a message.
#include <msgpack/object.hpp>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/logging.h"
#include "sdk/api/sdk_state.h"
#include "sdk/api/server_message_dispatcher.h"
#include "sdk/msg/msg_stream_unpacker.h"

namespace {

using namespace tavrin;

class NullConductor : public Conductor {
 public:
  void Connect(const std::string&, uint16_t) override {}
  void Disconnect() override {}
  void ConnectToPeer(const PeerConfig&) override {}
  void DisconnectPeer(const std::string&) override {}
  void AnswerCall(const std::string&) override {}
  bool IsInCall() override { return false; }
  void EnableLog(bool) override {}
  void SetReservedFlag(int) override {}
  std::string GetSdkVersion() override { return {}; }
  void SetHeartbeatInterval(uint16_t) override {}
  void StartFactoryMediaRecv(const std::string&, const std::string&, uint16_t) override {}
  uint16_t GetLocalPort(const std::string&) override { return 0; }
  void StopFactoryMediaRecv(const std::string&) override {}
  void StartFactoryMediaSend(const std::string&, uint16_t) override {}
  void StopFactoryMediaSend() override {}
  void ForwardDataTo(const std::string&, const std::string&, uint16_t) override {}
  int GetCallid(const std::string&) override { return 0; }
  void Release() override {}
  void SetLocalID(const std::string&, const std::string&) override {}
  std::string GetCallerId() override { return {}; }
  void SetRelayList(const std::vector<std::string>&, const std::vector<uint16_t>&) override {}
  MediaAgent* GetMedia() override { return nullptr; }
  void StartConnectLoop(const PeerConfig&) override {}
  bool SendMsg(const std::string&) override { return true; }
  bool SendTracked(const std::string&, std::shared_ptr<WriteReceipt>) override { return false; }
  bool SendBackground(const std::vector<std::string>&) override { return true; }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool quiet = [] {
    LogMessage::LogToDebug(LS_NONE);
    return true;
  }();
  (void)quiet;
  static NullConductor conductor;
  static std::atomic<QztCallback*> callback{nullptr};
  SdkState state;
  state.Locked([](SdkStateFields& s) {
    s.connected = true;
    s.loggedIn = true;
  });
  ServerMessageDispatcher dispatcher(state, conductor, callback);

  MsgStreamUnpacker unpacker;
  unpacker.Feed(reinterpret_cast<const char*>(data), size);
  msgpack::object_handle handle;
  while (unpacker.Next(handle) == MsgDecodeStatus::kObject) {
    MsgHeader header;
    try {
      header = UnpackMsgHeader(handle.get());
    } catch (const msgpack::type_error&) {
      continue;
    }
    try {
      dispatcher.OnServerMessage(header, handle.get());
    } catch (const msgpack::type_error&) {
      // dropped by the signalling connection in the real path
    }
  }
  return 0;
}
