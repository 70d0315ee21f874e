// A call between this client's peer connection and the simulated device
// (peers/simulated_device.py) through the stand-in cloud and relays, with the
// call harness in the conductor's place: the cloud announces the relays from
// a config the test writes, the network check runs on them, and the call
// reaches transport ready on each path, placed by either side, with media
// both ways and disconnect from either side.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "base/message_digest.h"
#include "sdk/msg/signal_requests.h"
#include "sdk/p2p/peer_call_harness.h"
#include "sdk/signal/msgpack_signal.h"
#include "tests/support/cloud_server_process.h"
#include "tests/support/relay_server_process.h"

namespace tavrin::testing {
namespace {

// The login request carries only the MD5 digest of the password, in hex.
std::string Md5Hex(const std::string& text) { return rtc::HexEncode(rtc::ComputeMd5(text)); }

// The device's video: RTP packets, each after a 2-byte big-endian length.
std::vector<std::string> ReadVideoFixture() {
  // Each record is a 2-byte big-endian length followed by that many bytes; 01 2c introduces 300
  // bytes. A record cut short yields an empty list, which fails the caller's size check.
  std::ifstream in(std::string(std::getenv("TAVRIN_SOURCE_DIR")) + "/peers/fixtures/h264_rtp.bin",
                   std::ios::binary);
  std::vector<std::string> packets;
  unsigned char len[2];
  while (in.read(reinterpret_cast<char*>(len), 2)) {
    std::string p(static_cast<size_t>(len[0] << 8 | len[1]), '\0');
    if (!in.read(p.data(), static_cast<std::streamsize>(p.size()))) return {};
    packets.push_back(std::move(p));
  }
  return packets;
}

uint16_t RtpSeq(const std::string& p) {
  // Bytes 2 and 3 of an RTP header hold the big-endian sequence number.
  return static_cast<uint16_t>(static_cast<unsigned char>(p[2]) << 8 | static_cast<unsigned char>(p[3]));
}

class PeerCallE2eTest : public LogTest {
 protected:
  // The order matters. The relays must run before the cloud config names them, and the cloud
  // before the device and the signal connect to its port. Login must come before the cloud
  // announces the relays, and the announced list before the network check.
  void SetUp() override {
    LogTest::SetUp();
    log_ = Capture(LS_INFO);
    std::string error;
    ASSERT_TRUE(relays_.Start(2, 2, &error)) << error;
    const std::string config =
        CloudServerProcess::WriteSampleWithRelays(dir_.File("cloud.json"), relays_.addresses(), relays_.ports());
    ASSERT_TRUE(cloud_.Start(&error, config)) << error;
    ASSERT_TRUE(device_.StartScript("simulated_device.py",
                                    {"--devices", "2", "--first-host", "127.0.0.10", "--cloud",
                                     "127.0.0.1:" + std::to_string(cloud_.port())},
                                    &error))
        << error;
    h_.OnWorker([&] {
      signal_ = std::make_unique<MsgpackSignal>(1, &h_.worker_);
      signal_->SetObserver(&h_);
      h_.UseSignal(signal_.get(), "10001");
      signal_->Connect("127.0.0.1", cloud_.port());
    });
    ASSERT_TRUE(h_.WaitFor([&] { return PeerConnection::GetLocalAddr().port() != 0; }, 10000));
    LoginInfo info;
    info.user = "demo@example.com";
    info.version = "1.4.0.7";
    bool sent = false;
    h_.OnWorker([&] { sent = signal_->Send(PackRequest(MakeUserLoginReq(info, Md5Hex("tavrin-demo")))); });
    ASSERT_TRUE(sent);
    // The relay announcement arrives asynchronously; a non-empty relayPorts_ marks its arrival.
    ASSERT_TRUE(h_.WaitFor([&] { return !h_.relayPorts_.empty(); }, 10000));
    std::vector<std::string> addrs;
    std::vector<uint16_t> ports;
    {
      // The harness writes these lists under mu_, so they are copied under the same lock.
      std::lock_guard<std::mutex> l(h_.mu_);
      addrs = h_.relayAddrs_;
      ports = h_.relayPorts_;
    }
    // The announced addresses must equal the relay processes' addresses, in the same order.
    ASSERT_EQ(addrs, relays_.addresses());
    ASSERT_TRUE(h_.RunNetworkCheck(addrs, ports));
  }

  void TearDown() override {
    // Calls and signaling are closed on the worker, where they live, before the log capture ends.
    h_.OnWorker([&] {
      for (auto& c : h_.calls_) c->Close();
      if (signal_) signal_->Disconnect();
      signal_.reset();
    });
    LogTest::TearDown();
  }


  PeerConfig CallConfig(bool fast, bool forceRelay) {
    PeerConfig c;
    c.relay = true;
    c.fastp2p = fast;
    c.forceRelay = forceRelay;
    // Callee 100 and call id 3 are what the device's cid=100 commands and the hang-up message
    // refer to.
    c.callee = "100";
    c.callId = 3;
    c.relayMask.assign(4, 1);
    return c;
  }

  std::string Device(const std::string& command) { return device_.Command(command, 20000); }
  bool DeviceSaw(const std::string& filter) {
    // A WAIT reply that begins with OK counts as seen; anything else, including a timeout, gives
    // false.
    return Device("WAIT " + filter + " timeout=10000").substr(0, 2) == "OK";
  }
  size_t MediaCount(PeerConnection* pc) { return h_.Events(pc).media.size(); }

  TempDir dir_;
  RelayServerProcess relays_;
  CloudServerProcess cloud_;
  StandInProcess device_;
  std::shared_ptr<CapturedLines> log_;
  CallHarness h_;
  std::unique_ptr<MsgpackSignal> signal_;
};

struct PathCase {
  const char* name;
  bool fast;
  const char* fault;  // device switch
  bool forceRelay;
  int wantNetType;    // the client's path
};

TEST_F(PeerCallE2eTest, ClientCallReachesTransportReadyOnEachPath) {
  const PathCase cases[] = {
      {"LAN", false, "", false, 0},
      {"device says mapped", false, "force_net1", false, 1},
      {"relay", false, "force_net2", true, 2},
      {"fast", true, "", false, 0},
  };
  for (const PathCase& c : cases) {
    SCOPED_TRACE(c.name);
    // An empty fault string has a zero first character, so no switch is sent; a fault switched on
    // here is switched off at the end of the iteration.
    if (*c.fault) {
      ASSERT_EQ(Device(std::string("FAULT ") + c.fault + " on"), "OK");
    }
    ASSERT_EQ(Device("CLEAR"), "OK");
    PeerConnection* pc = h_.MakeCall(CallConfig(c.fast, c.forceRelay));
    h_.OnWorker([&] { pc->CreateRtpSocket(); });
    bool ready = false;
    // The first wait allows 3 s of real time. After that, each round waits 150 ms and, if the call
    // is not ready, moves the fake clock 400 ms. That gives up to 30 rounds, or 12 s of fake time,
    // so timer-driven steps can advance.
    for (int i = 0; i < 30 && !ready; ++i) {
      ready = h_.WaitFor([&] { return h_.events_.size() && [&] {
        for (auto& [p, e] : h_.events_) {
          if (p == pc && e.Has("TransportReady")) return true;
        }
        return false;
      }(); }, i == 0 ? 3000 : 150);
      if (!ready) h_.Advance(400);
    }
    ASSERT_TRUE(ready);
    int best = -1;
    h_.OnWorker([&] { best = pc->bestNetType(); });
    // wantNetType is 0 for LAN, 1 for mapped and 2 for relay, matching the case names.
    EXPECT_EQ(best, c.wantNetType);
    ASSERT_TRUE(DeviceSaw("event=answered"));

    // Media both ways: the device's stream arrives, ours reaches the device.
    ASSERT_NE(Device("MEDIA cid=100 count=5 kind=1").find("\"sent\":5"), std::string::npos);
    EXPECT_TRUE(h_.WaitFor([&] {
      for (auto& [p, e] : h_.events_) {
        if (p == pc) return e.media.size() == 5;
      }
      return false;
    }));
    // They are the fixture's first packets, in order and unchanged.
    const auto fixture = ReadVideoFixture();
    ASSERT_GE(fixture.size(), 5u);
    const auto media = h_.Events(pc).media;
    for (size_t i = 0; i < media.size() && i < 5; ++i) {
      SCOPED_TRACE(i);
      EXPECT_EQ(media[i].first, 1);
      ASSERT_GE(media[i].second.size(), 12u);
      // Masking off bit 7 drops the RTP marker bit, leaving the payload type 96.
      EXPECT_EQ(static_cast<unsigned char>(media[i].second[1]) & 0x7F, 96);
      EXPECT_EQ(RtpSeq(media[i].second), RtpSeq(fixture[i]));
      EXPECT_EQ(media[i].second, fixture[i]);
    }
    // 0x80 sets RTP version 2. The call must return the 4 bytes sent, and the device must then
    // report type=0.
    EXPECT_EQ(pc->SendAudioPacket("\x80\x00\x00\x01", 4, false), 4);
    EXPECT_TRUE(DeviceSaw("event=media cid=100 type=0"));

    // We hang up: the device hears disconnect 7.
    MsgDisconnect bye;
    bye.cause = kHangUpCause;
    bye.callId = 3;
    bye.caller = "10001";
    bye.callee = "100";
    // Close and the disconnect message go out in one worker task, so nothing else runs on the
    // worker between them.
    h_.OnWorker([&] {
      pc->Close();
      signal_->Send(PackPeerMsg(bye));
    });
    EXPECT_TRUE(DeviceSaw("event=disconnected cid=100"));
    if (*c.fault) {
      ASSERT_EQ(Device(std::string("FAULT ") + c.fault + " off"), "OK");
    }
  }
}

TEST_F(PeerCallE2eTest, DeviceCallsTheClientAndHangsUp) {
  for (int kind : {4, 22}) {
    SCOPED_TRACE(kind);
    ASSERT_EQ(Device("CLEAR"), "OK");
    size_t before = 0;
    {
      std::lock_guard<std::mutex> l(h_.mu_);
      before = h_.incoming_.size();
    }
    // Set-up V2 is the fast variant.
    h_.OnWorker([&] { h_.incomingConfig_.fastp2p = kind == 22; });
    ASSERT_EQ(Device("CALL cid=200 kind=" + std::to_string(kind)), "OK");
    PeerConnection* pc = nullptr;
    // WaitFor's result is ignored: the newest incoming call is rechecked under mu_, with 400 ms
    // fake-clock moves between tries, up to 30 tries.
    for (int i = 0; i < 30 && !pc; ++i) {
      h_.WaitFor([&] {
        if (h_.incoming_.size() <= before) return false;
        for (auto& [p, e] : h_.events_) {
          if (p == h_.incoming_.back()) return e.Has("TransportReady");
        }
        return false;
      }, i == 0 ? 3000 : 150);
      PeerConnection* last = nullptr;
      {
        std::lock_guard<std::mutex> l(h_.mu_);
        if (h_.incoming_.size() > before) last = h_.incoming_.back();
      }
      if (last && h_.Events(last).Has("TransportReady")) pc = last;
      if (!pc) h_.Advance(400);
    }
    ASSERT_NE(pc, nullptr);
    // CONNECT (or, fast, the client's SDP) tells the device where to send.
    ASSERT_TRUE(DeviceSaw("event=connected cid=200"));
    ASSERT_NE(Device("MEDIA cid=200 count=3 kind=0").find("\"sent\":3"), std::string::npos) << Device("EVENTS");
    EXPECT_TRUE(h_.WaitFor([&] {
      for (auto& [p, e] : h_.events_) {
        if (p == pc) return e.media.size() == 3;
      }
      return false;
    }));
    ASSERT_EQ(Device("HANGUP cid=200"), "OK");
    // After HANGUP the call must report TrafficStats, and peerDisconnected must then read true.
    EXPECT_TRUE(h_.WaitFor([&] {
      for (auto& [p, e] : h_.events_) {
        if (p == pc) return e.Has("TrafficStats");
      }
      return false;
    }));
    bool peerEnded = false;
    h_.OnWorker([&] { peerEnded = pc->peerDisconnected(); });
    EXPECT_TRUE(peerEnded);
  }
}

TEST_F(PeerCallE2eTest, DeviceFaultsAreRefusedOrIgnored) {
  // A wrong channel and oversized datagrams never reach the engine; five
  // candidates in CONNECT still connect.
  ASSERT_EQ(Device("FAULT extra_entries on"), "OK");
  PeerConnection* pc = h_.MakeCall(CallConfig(false, false));
  h_.OnWorker([&] { pc->CreateRtpSocket(); });
  bool ready = false;
  for (int i = 0; i < 20 && !ready; ++i) {
    ready = h_.WaitFor([&] {
      for (auto& [p, e] : h_.events_) {
        if (p == pc) return e.Has("TransportReady");
      }
      return false;
    }, i == 0 ? 3000 : 150);
    if (!ready) h_.Advance(400);
  }
  ASSERT_TRUE(ready);
  ASSERT_EQ(Device("FAULT wrong_channel on"), "OK");
  ASSERT_NE(Device("MEDIA cid=100 count=3 kind=1").find("\"sent\":3"), std::string::npos);
  ASSERT_EQ(Device("FAULT wrong_channel off"), "OK");
  ASSERT_EQ(Device("FAULT oversized_media on"), "OK");
  ASSERT_NE(Device("MEDIA cid=100 count=2 kind=1").find("\"sent\":2"), std::string::npos);
  ASSERT_EQ(Device("FAULT oversized_media off"), "OK");
  ASSERT_NE(Device("MEDIA cid=100 count=1 kind=1").find("\"sent\":1"), std::string::npos);
  // 3 wrong-channel and 2 oversized datagrams are sent before the last good one. Waiting for at
  // least one and then requiring exactly one shows that none of the first five reached the call.
  EXPECT_TRUE(h_.WaitFor([&] {
    for (auto& [p, e] : h_.events_) {
      if (p == pc) return e.media.size() >= 1;
    }
    return false;
  }));
  EXPECT_EQ(MediaCount(pc), 1u);
}

}  // namespace
}  // namespace tavrin::testing
