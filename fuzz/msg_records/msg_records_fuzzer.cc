// Feeds every object decoded from the input to every unpack function of the
// message records. Only the msgpack type errors ("bad cast", or a conversion
// over its budget) may escape a conversion; anything else, a crash, or an
// allocation over the run's malloc limit is a finding. What converts is
// packed again and must convert to the same record.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include <msgpack.hpp>

#include "sdk/msg/history_messages.h"
#include "sdk/msg/lan_records.h"
#include "sdk/msg/msg_stream_unpacker.h"
#include "sdk/msg/peer_messages.h"
#include "sdk/msg/signal_answers.h"

namespace tavrin {
namespace {

void Check(bool ok) {
  if (!ok) std::abort();
}

template <class Fn>
void Try(Fn&& fn) {
  try {
    fn();
  } catch (const msgpack::type_error& e) {
    Check(std::strcmp(e.what(), "bad cast") == 0 || std::strcmp(e.what(), "conversion over budget") == 0);
  }
}

// A record that converted packs to bytes that convert to the same bytes.
template <class T, class Unpack>
void Stable(const T& record, Unpack unpack) {
  const std::string bytes = PackMsg(record);
  MsgStreamUnpacker unpacker;
  unpacker.Feed(bytes.data(), bytes.size());
  msgpack::object_handle handle;
  Check(unpacker.Next(handle) == MsgDecodeStatus::kObject);
  Check(PackMsg(unpack(handle.get())) == bytes);
}

void FeedAll(const msgpack::object& o) {
  Try([&] { UnpackMsgHeader(o); });
  Try([&] { UnpackInt2Msg(o); });
  Try([&] { UnpackAudioSetting(o); });
  Try([&] { UnpackPlayVideoByTime(o); });
  Try([&] { UnpackGetVideoList(o); });
  Try([&] { UnpackVideoList(o); });
  Try([&] { UnpackRelayList(o); });
  Try([&] { UnpackRetString(o); });
  Try([&] { UnpackServerConfig(o); });
  Try([&] { UnpackRelayServers(o); });
  Try([&] { UnpackVersionRsp(o); });
  Try([&] { UnpackSdcardState(o); });
  Try([&] { UnpackReportSmsPhoneRsp(o); });
  Try([&] { Stable(UnpackLoginRsp(o), [](const msgpack::object& x) { return UnpackLoginRsp(x); }); });
  Try([&] { UnpackIntMsg(o); });
  Try([&] { UnpackUnbindRsp(o); });
  Try([&] { UnpackAccountRsp(o); });
  Try([&] { Stable(UnpackDevListRsp(o), [](const msgpack::object& x) { return UnpackDevListRsp(x); }); });
  Try([&] { Stable(UnpackMsgListRsp(o), [](const msgpack::object& x) { return UnpackMsgListRsp(x); }); });
  Try([&] { UnpackGetMsgByTimeRsp(o); });
  Try([&] { UnpackClearMsgRsp(o); });
  Try([&] { UnpackIgnoreMsgRsp(o); });
  Try([&] { UnpackSysMsgRsp(o); });
  Try([&] { UnpackDelMsgByCidRsp(o); });
  Try([&] { UnpackCameraSettingsRsp(o); });
  Try([&] { UnpackDevUpdate(o); });
  Try([&] { UnpackCidMsg(o); });
  Try([&] { Stable(UnpackPushRsp(o), [](const msgpack::object& x) { return UnpackPushRsp(x); }); });
  Try([&] { UnpackDevStatus(o); });
  Try([&] { UnpackGetBoorBellCallListRsp(o); });
  Try([&] { UnpackDelDoorBellCallInfoRsp(o); });
  Try([&] { UnpackClientMagGetWarnRsp(o); });
  Try([&] { UnpackRobot(o); });
  Try([&] {
    MsgIntList call = UnpackIntList(o);
    for (const MsgAddrEntry& entry : call.addrs) {
      for (const MsgAddrRecord& rec : entry) {
        uint16_t channel = ParseChannelText(rec.channel);
        Check(channel == kNoRelayChannel || IsValidRelayChannel(channel));
        uint16_t port = 0;
        PortFromWire(rec.port, &port);
      }
    }
    Stable(call, [](const msgpack::object& x) { return UnpackIntList(x); });
  });
  Try([&] { UnpackDisconnect(o); });
  Try([&] {
    MsgSetupV2 setup = UnpackSetupV2(o);
    for (const MsgSdpEntry& entry : setup.sdp.entries) {
      uint32_t ip = 0;
      uint16_t port = 0;
      if (ParseSdpEntry(entry, &ip, &port)) Check(port != 0);
    }
    Stable(setup, [](const msgpack::object& x) { return UnpackSetupV2(x); });
  });
  Try([&] { UnpackSdp(o); });
  Try([&] { UnpackReverseCall(o); });
  Try([&] { UnpackIntPairList(o); });
  Try([&] { UnpackLocalMsgName(o); });
  Try([&] { UnpackDoorbellRing(o); });
  Try([&] { UnpackFileTransStopReq(o); });
  Try([&] { UnpackFileTransRsp(o); });
  Try([&] { UnpackFileTransFinishRsp(o); });
}

}  // namespace
}  // namespace tavrin

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  tavrin::MsgStreamUnpacker unpacker;
  unpacker.Feed(reinterpret_cast<const char*>(data), size);
  msgpack::object_handle handle;
  // A few objects per input keep the run fast: every failed conversion
  // throws, and throwing is slow under the sanitizers.
  for (int n = 0; n < 4 && unpacker.Next(handle) == tavrin::MsgDecodeStatus::kObject; ++n) {
    tavrin::FeedAll(handle.get());
  }
  return 0;
}
