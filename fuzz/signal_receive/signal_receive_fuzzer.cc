// libFuzzer target for the signalling connection's receive path: arbitrary
// bytes, cut into arbitrary reads, go through the stream unpacker, the
// header, envelopes opened under a test key, the keep-alive accounting and
// dispatch to an observer that converts payloads as the SDK's dispatcher does. Nothing may crash, hang or
// grow without bound; type errors drop a message, parse errors close.
#include <fuzzer/FuzzedDataProvider.h>
#include <msgpack/object.hpp>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "base/logging.h"
#include "base/thread.h"
#include "sdk/msg/peer_messages.h"
#include "sdk/msg/signal_answers.h"
#include "sdk/signal/fake_signal_socket.h"
#include "sdk/signal/msgpack_signal.h"
#include "sdk/signal/signal_object_text.h"

namespace {

using tavrin::MsgHeader;

class RecordingObserver : public tavrin::SignalObserver {
 public:
  void OnConnected(tavrin::Signal*, int, const tavrin::rtc::SocketAddress&) override { connected = true; }
  void OnDisconnected(tavrin::Signal*, int, int) override { connected = false; }
  void OnServerConnectionFailure(tavrin::Signal*, int, int) override {}
  void OnMessage(tavrin::Signal* signal, int, const MsgHeader& header, const msgpack::object& obj) override {
    ids.push_back(header.msgId);
    tavrin::SignalObjectText(obj);
    switch (header.msgId) {
      case 2:
        signal->Send(tavrin::PackMsgHeader(MsgHeader(3)));
        break;
      case 4:
        tavrin::UnpackIntList(obj);
        break;
      case 18:
        signal->SetHeartbeatInterval(tavrin::UnpackServerConfig(obj).keepAlive);
        break;
      case 19:
        tavrin::UnpackRelayServers(obj);
        break;
      case 1013:
        tavrin::UnpackLoginRsp(obj);
        break;
      case 1029:
        tavrin::UnpackDevListRsp(obj);
        break;
      case 1035:
        tavrin::UnpackMsgListRsp(obj);
        break;
      default:
        break;
    }
  }
  bool connected = false;
  std::vector<int32_t> ids;
};

constexpr char kEnvelopeKey[] = {'\xfe', '\xdc', '\xba', '\x98', '\x76', '\x54', '\x32', '\x10'};

tavrin::rtc::Thread* WorkerThread() {
  static tavrin::rtc::Thread* thread = [] {
    tavrin::LogMessage::LogToDebug(tavrin::LS_NONE);
    tavrin::LogMessage::RemoveAllLogSinks();
    auto* t = new tavrin::rtc::Thread("WorkerThread");
    t->WrapCurrent([] {});
    return t;
  }();
  return thread;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  tavrin::rtc::Thread* thread = WorkerThread();
  FuzzedDataProvider input(data, size);
  auto sockets = std::make_unique<tavrin::testing::FakeSocketFactory>();
  tavrin::testing::FakeSocketFactory* factory = sockets.get();
  RecordingObserver observer;
  {
    // Under a key, so envelopes are opened too (seed envelope_opened).
    tavrin::MsgpackSignal signal(0, thread, std::move(sockets), nullptr,
                                 tavrin::EnvelopeCipher::Create(std::string(kEnvelopeKey, sizeof kEnvelopeKey)));
    signal.SetObserver(&observer);
    signal.Connect("10.0.0.1", 7000);
    factory->last().Accept();
    while (input.remaining_bytes() > 0 && observer.connected) {
      // One read event of one to four reads, each of up to 4 KiB.
      std::vector<std::string> reads(input.ConsumeIntegralInRange<size_t>(1, 4));
      for (auto& r : reads) r = input.ConsumeBytesAsString(input.ConsumeIntegralInRange<size_t>(1, 4096));
      factory->last().Deliver(std::move(reads));
      // What one event left for later turns runs before the next event.
      while (thread->ProcessMessages() > 0) {
      }
    }
  }
  return 0;
}
