// Two calls on loopback through the stand-in relay servers, with a harness in
// the conductor's place: the network check fills the relay tables, a
// relay-mode caller and a probing callee reach transport ready on each path
// type, in the normal and the fast variant, and media flows both ways.
#include <gtest/gtest.h>

#include <chrono>
#include <iostream>
#include <thread>

#include "base/log_sampler.h"

#include "sdk/p2p/nat_socket_test_support.h"
#include "sdk/p2p/peer_call_harness.h"
#include "sdk/p2p/upnpc.h"
#include "tests/support/relay_server_process.h"

namespace tavrin::testing {
namespace {

class PeerConnectionTest : public LogTest {
 protected:
  void SetUp() override {
    LogTest::SetUp();
    log_ = Capture(LS_INFO);
    std::string error;
    ASSERT_TRUE(relays_.Start(2, 2, &error)) << error;
  }

  bool NetworkCheck() { return h_.RunNetworkCheck(relays_.addresses(), relays_.ports()); }

  PeerConfig Config(bool relay, bool fast, bool forceRelay = false) {
    PeerConfig c;
    c.relay = relay;
    c.fastp2p = fast;
    c.forceRelay = forceRelay;
    c.callee = relay ? "200" : "client";
    c.callId = 7;
    // Every pair reachable for the peer.
    c.relayMask.assign(relays_.addresses().size() * relays_.ports().size(), 1);
    return c;
  }

  bool Logged(const std::string& text) {
    for (const std::string& l : log_->Lines()) {
      if (l.find(text) != std::string::npos) return true;
    }
    return false;
  }

  RelayServerProcess relays_;
  std::shared_ptr<CapturedLines> log_;
  CallHarness h_;
};

struct PathCase {
  const char* name;
  bool fast;
  bool forceRelay;
  int wantNetType;
};

TEST_F(PeerConnectionTest, CallReachesTransportReadyOnEachPathAndCarriesMediaBothWays) {
  ASSERT_TRUE(NetworkCheck());
  const PathCase cases[] = {
      {"normal LAN", false, false, 0},
      {"normal relay", false, true, 2},
      {"fast LAN", true, false, 0},
  };
  for (const PathCase& c : cases) {
    SCOPED_TRACE(c.name);
    PeerConnection* caller = h_.MakeCall(Config(true, c.fast, c.forceRelay));
    PeerConnection* callee = h_.MakeCall(Config(false, c.fast, c.forceRelay));
    if (!h_.Connect(caller, callee)) {
      for (const std::string& l : log_->Lines()) std::cerr << l << "\n";
      FAIL() << "not connected";
    }
    int best = -1;
    h_.OnWorker([&] { best = callee->bestNetType(); });
    EXPECT_EQ(best, c.wantNetType);
    uint32_t channel = 0;
    h_.OnWorker([&] { channel = caller->channel(); });
    EXPECT_TRUE(IsValidRelayChannel(channel));

    const std::string video(2043, 'v');
    EXPECT_EQ(caller->SendVideoPacket(video.data(), video.size(), false), 2043);
    EXPECT_EQ(callee->SendAudioPacket("au", 2, false), 2);
    ASSERT_TRUE(h_.WaitFor([&] {
      return h_.events_.size() > 0 && [&] {
        size_t n = 0;
        for (auto& [p, e] : h_.events_) {
          if ((p == caller || p == callee) && !e.media.empty()) ++n;
        }
        return n == 2;
      }();
    }));
    const CallEvents calleeEvents = h_.Events(callee);
    ASSERT_EQ(calleeEvents.media.size(), 1u);
    EXPECT_EQ(calleeEvents.media[0], std::make_pair(1, video));
    EXPECT_EQ(h_.Events(caller).media.at(0), std::make_pair(0, std::string("au")));

    h_.OnWorker([&] {
      caller->Close();
      callee->Close();
    });
    const CallEvents closed = h_.Events(caller);
    EXPECT_EQ(closed.stats[0], 1);  // one datagram in
    EXPECT_EQ(closed.stats[1], 6);  // 2 bytes + header
    EXPECT_EQ(closed.stats[2], 1);
    EXPECT_EQ(closed.stats[3], 2047);
    h_.Destroy(caller);
    h_.Destroy(callee);
  }
}


size_t CountLogged(CapturedLines& log, const std::string& text) {
  size_t n = 0;
  for (const std::string& l : log.Lines()) n += l.find(text) != std::string::npos;
  return n;
}

TEST_F(PeerConnectionTest, NetworkCheckFindsNatTypeAndRanksTheMask) {
  struct Case {
    const char* fault;
    int natType;
  } cases[] = {{"", 1}, {"lie", 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fault);
    if (*c.fault) {
      ASSERT_EQ(relays_.Command(std::string("FAULT ") + c.fault + " on").substr(0, 2), "OK");
    }
    ASSERT_TRUE(NetworkCheck());
    std::pair<int, std::vector<int>> result;
    {
      std::lock_guard<std::mutex> l(h_.mu_);
      result = h_.natResults_.back();
    }
    EXPECT_EQ(result.first, c.natType);
    // Both relays answered: the first to answer holds 2 on both ports, the other 1.
    ASSERT_EQ(result.second.size(), 4u);
    EXPECT_EQ(result.second[0], result.second[1]);
    EXPECT_EQ(result.second[2], result.second[3]);
    EXPECT_EQ(result.second[0] + result.second[2], 3);
    rtc::NatRelayTables tables;
    h_.OnWorker([&] { tables = *h_.netCheck_->relayTables(); });
    EXPECT_EQ(tables.relayCheckResult, std::vector<int32_t>(result.second.begin(), result.second.end()));
    ASSERT_EQ(tables.respondedRelayList.size(), 2u);
  }
}

TEST_F(PeerConnectionTest, SilentRelayKeepsZerosAndAloneGivesNatTypeOne) {
  for (uint16_t port : relays_.ports()) {
    ASSERT_EQ(relays_.Command("FAULT silence on relay=1 port=" + std::to_string(port)).substr(0, 2), "OK");
  }
  ASSERT_TRUE(NetworkCheck());
  std::lock_guard<std::mutex> l(h_.mu_);
  EXPECT_EQ(h_.natResults_.back().first, 1);
  EXPECT_EQ(h_.natResults_.back().second, (std::vector<int>{1, 1, 0, 0}));
  EXPECT_TRUE(Logged("failed to find valid stun addr"));
}

TEST_F(PeerConnectionTest, FailedDetectionIsRetriedEveryTenSeconds) {
  EXPECT_FALSE(h_.RunNetworkCheck({}, {}));
  EXPECT_GE(CountLogged(*log_, "check nat failed"), 1u);
  const size_t before = CountLogged(*log_, "check nat failed");
  h_.Advance(9999 - 12 * 400);  // RunNetworkCheck already moved the clock 4.8 s
  EXPECT_EQ(CountLogged(*log_, "check nat failed"), before);
  h_.Advance(1);
  EXPECT_EQ(CountLogged(*log_, "check nat failed"), before + 1);
  h_.Advance(10000);
  EXPECT_EQ(CountLogged(*log_, "check nat failed"), before + 2);
  // A relay list that answers ends the retries.
  ASSERT_TRUE(NetworkCheck());
  const size_t after = CountLogged(*log_, "check nat failed");
  h_.Advance(30000);
  EXPECT_EQ(CountLogged(*log_, "check nat failed"), after);
}

TEST_F(PeerConnectionTest, SecondRelayListRestartsARunningDetectionWithTheNewList) {
  for (uint16_t port : relays_.ports()) {
    ASSERT_EQ(relays_.Command("FAULT silence on relay=1 port=" + std::to_string(port)).substr(0, 2), "OK");
  }
  // First list: the silent relay keeps the detection running for ten passes.
  h_.OnWorker([&] {
    h_.netCheck_ = std::make_unique<PeerConnection>(static_cast<NatCheckObserver*>(&h_), &h_.worker_);
    h_.netCheck_->SetUpnpc(std::make_unique<Upnpc>(std::make_unique<UrlGatewayFinder>("http://127.0.0.1:9/")));
    PeerConnection::SetRelayList(relays_.addresses(), relays_.ports());
    h_.netCheck_->UpdateRelayList();
  });
  // Second list: a name that keeps its place, then the answering relay.
  ASSERT_TRUE(h_.RunNetworkCheck({"relay.example", relays_.addresses()[0]}, relays_.ports()));
  std::lock_guard<std::mutex> l(h_.mu_);
  ASSERT_EQ(h_.natResults_.size(), 1u);
  EXPECT_EQ(h_.natResults_[0].second, (std::vector<int>{0, 0, 1, 1}));
}

TEST(RelayMaskText, FormatsPortsThenOneLinePerRelay) {
  PeerConnection::SetRelayList({"10.0.0.1", "10.0.0.2", "10.0.0.3"}, {3478, 53});
  EXPECT_EQ(PeerConnection::FormatRelayMask({3, 3, 2, 0, 1, 1}),
            " 3478    53 \n"
            "10.0.0.1\t    3     3 \n"
            "10.0.0.2\t    2     0 \n"
            "10.0.0.3\t    1     1 \n");
  EXPECT_EQ(PeerConnection::FormatRelayMask({1, 2, 3}), "");
  PeerConnection::SetRelayList({}, {});
}

// One connected LAN call pair, and a loopback endpoint that plays a third
// party sending raw datagrams to the caller.
TEST_F(PeerConnectionTest, ReceivePathAndSendLimits) {
  ASSERT_TRUE(NetworkCheck());
  PeerConnection* caller = h_.MakeCall(Config(true, false));
  PeerConnection* callee = h_.MakeCall(Config(false, false));
  ASSERT_TRUE(h_.Connect(caller, callee));
  uint32_t channel = 0;
  uint16_t port = 0;
  h_.OnWorker([&] {
    channel = caller->channel();
    port = caller->GetLocalPort();
  });
  const rtc::SocketAddress to("127.0.0.1", port);
  FakePeer other;
  auto datagram = [](uint32_t c, uint8_t type, const std::string& body) {
    std::string d = {static_cast<char>(c >> 8), static_cast<char>(c & 0xFF), static_cast<char>(type), 0};
    return d + body;
  };
  other.SendBytes(datagram(channel + 1, 1, "wrong channel"), to);
  other.SendBytes(datagram(channel, 2, "wrong type"), to);
  other.SendBytes(std::string("\x40\x01\x00\x00", 4), to);  // header only
  other.SendBytes(datagram(channel, 1, "good"), to);
  ASSERT_TRUE(h_.WaitFor([&] { return !h_.events_.empty(); }));
  ASSERT_TRUE(h_.WaitFor([&] {
    for (auto& [p, e] : h_.events_) {
      if (p == caller && !e.media.empty()) return true;
    }
    return false;
  }));
  const CallEvents e = h_.Events(caller);
  ASSERT_EQ(e.media.size(), 1u);
  EXPECT_EQ(e.media[0], std::make_pair(1, std::string("good")));
  EXPECT_TRUE(Logged("invalid len:4"));

  const std::string big(2044, 'x');
  EXPECT_EQ(caller->SendVideoPacket(big.data(), big.size(), false), -1);
  EXPECT_TRUE(Logged("exceeds limits of 2044"));

  // Messages in a state that does not take them change nothing.
  MsgIntList connect(kMsgConnect);
  connect.netType = 1;
  EXPECT_TRUE(h_.Deliver(caller, PackPeerMsg(connect)));
  EXPECT_TRUE(Logged("invalid connect for state:5"));
  MsgIntList setup(kMsgCallRequest);
  EXPECT_FALSE(h_.Deliver(caller, PackPeerMsg(setup)));
  EXPECT_TRUE(Logged("invalid setup for state:5"));
  // NetCheckComplete with a NetType out of range, and with five entries.
  MsgIntList check(kMsgNetCheckComplete);
  check.netType = 3;
  EXPECT_TRUE(h_.Deliver(caller, PackPeerMsg(check)));
  EXPECT_TRUE(Logged("INVALID net type = 3"));
  check.netType = 0;
  for (int i = 0; i < 5; ++i) check.addrs.push_back(MakeAddrEntry(0x4000, 0x7F000001, 4000 + i));
  EXPECT_TRUE(h_.Deliver(caller, PackPeerMsg(check)));
  EXPECT_FALSE(Logged("remote addr[3]"));
  rtc::SocketAddress dest;
  h_.OnWorker([&] { dest = caller->rtpDestAddr(); });
  EXPECT_EQ(dest, rtc::SocketAddress("127.0.0.1", 4000));

  // The peer hangs up: the call closes, reports its counters and sends no more.
  MsgDisconnect bye;
  bye.cause = kHangUpCause;
  EXPECT_FALSE(h_.Deliver(caller, PackPeerMsg(bye)));
  bool disconnected = false;
  h_.OnWorker([&] { disconnected = caller->peerDisconnected() && caller->state() == PeerConnection::IDLE; });
  EXPECT_TRUE(disconnected);
  EXPECT_TRUE(h_.Events(caller).Has("TrafficStats"));
  EXPECT_EQ(caller->SendAudioPacket("x", 1, false), -1);
}

std::string MediaDatagram(uint32_t channel, uint8_t type, const std::string& body) {
  return std::string{static_cast<char>(channel >> 8), static_cast<char>(channel & 0xFF), static_cast<char>(type), 0} +
         body;
}

// Polls a worker-side counter of `pc` until it reaches `n`.
bool Reaches(CallHarness& h, const std::function<int64_t()>& counter, int64_t n) {
  for (int i = 0; i < 500; ++i) {
    int64_t now = 0;
    h.OnWorker([&] { now = counter(); });
    if (now >= n) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

// On every road a host at another address is not heard, even with the
// call's channel, while the peer is: from its announced candidates, from
// a relay server of the list on any port, and from a new port on a known
// address (a NAT rebinding). A candidate announced during the call (the
// road moving from relay to LAN) is heard from then on.
TEST_F(PeerConnectionTest, MediaOnlyFromThePeersAddressesOnEachRoad) {
  ASSERT_TRUE(NetworkCheck());
  const struct {
    const char* name;
    bool fast;
    bool forceRelay;
  } roads[] = {{"LAN", false, false}, {"relay", false, true}, {"fast LAN", true, false}};
  for (const auto& road : roads) {
    SCOPED_TRACE(road.name);
    PeerConnection* caller = h_.MakeCall(Config(true, road.fast, road.forceRelay));
    PeerConnection* callee = h_.MakeCall(Config(false, road.fast, road.forceRelay));
    ASSERT_TRUE(h_.Connect(caller, callee));
    uint32_t channel = 0;
    uint16_t callerPort = 0, calleePort = 0;
    h_.OnWorker([&] {
      channel = caller->channel();
      callerPort = caller->GetLocalPort();
      calleePort = callee->GetLocalPort();
    });
    // Inside WaitFor, whose lock guards the records.
    auto media = [&](PeerConnection* pc) {
      for (auto& [p, e] : h_.events_) {
        if (p == pc) return e.media.size();
      }
      return size_t{0};
    };
    auto strangers = [&](PeerConnection* pc) { return [pc] { return pc->strangerDatagrams(); }; };

    FakePeer stranger("127.0.0.9");
    for (PeerConnection* pc : {caller, callee}) {
      const uint16_t port = pc == caller ? callerPort : calleePort;
      stranger.SendBytes(MediaDatagram(channel, 1, "forged"), rtc::SocketAddress("127.0.0.1", port));
      EXPECT_TRUE(Reaches(h_, strangers(pc), 1));
      EXPECT_TRUE(h_.Events(pc).media.empty());
    }

    // The peer's own address from a port never announced, and a relay of
    // the list from a port it was never sent to.
    FakePeer rebound("127.0.0.1");
    FakePeer relayOtherPort(relays_.addresses()[0].c_str());
    rebound.SendBytes(MediaDatagram(channel, 1, "rebound"), rtc::SocketAddress("127.0.0.1", callerPort));
    ASSERT_TRUE(h_.WaitFor([&] { return media(caller) == 1; }));
    relayOtherPort.SendBytes(MediaDatagram(channel, 1, "via relay"), rtc::SocketAddress("127.0.0.1", callerPort));
    ASSERT_TRUE(h_.WaitFor([&] { return media(caller) == 2; }));
    EXPECT_EQ(h_.Events(caller).media[1].second, "via relay");

    // The peer moves to a new LAN address during the call.
    FakePeer moved("127.0.0.7");
    moved.SendBytes(MediaDatagram(channel, 1, "too early"), rtc::SocketAddress("127.0.0.1", callerPort));
    EXPECT_TRUE(Reaches(h_, strangers(caller), 2));
    MsgIntList check(kMsgNetCheckComplete);
    check.netType = 0;
    check.addrs.push_back(MakeAddrEntry(channel, 0x7F000007, moved.address().port()));
    EXPECT_TRUE(h_.Deliver(caller, PackPeerMsg(check)));
    moved.SendBytes(MediaDatagram(channel, 1, "moved"), rtc::SocketAddress("127.0.0.1", callerPort));
    ASSERT_TRUE(h_.WaitFor([&] { return media(caller) == 3; }));
    EXPECT_EQ(h_.Events(caller).media[2].second, "moved");
    EXPECT_EQ(caller->SendVideoPacket("back", 4, false), 4);
    std::string got;
    ASSERT_TRUE(moved.Receive(&got));
    EXPECT_EQ(got.substr(4), "back");

    h_.Destroy(caller);
    h_.Destroy(callee);
  }
}

// A relay-mode call whose relay never grants a channel takes nothing, not
// even from the relay's own address.
TEST_F(PeerConnectionTest, RelayCallTakesNothingBeforeItsChannel) {
  ASSERT_TRUE(NetworkCheck());
  ASSERT_EQ(relays_.Command("FAULT silence on").substr(0, 2), "OK");
  PeerConnection* pc = h_.MakeCall(Config(true, false));
  h_.OnWorker([&] { pc->CreateRtpSocket(); });
  uint16_t port = 0;
  h_.OnWorker([&] { port = pc->GetLocalPort(); });
  FakePeer relay(relays_.addresses()[0].c_str());
  relay.SendBytes(MediaDatagram(0, 1, "before the channel"), rtc::SocketAddress("127.0.0.1", port));
  EXPECT_TRUE(Reaches(h_, [pc] { return pc->strangerDatagrams(); }, 1));
  EXPECT_TRUE(h_.Events(pc).media.empty());
  EXPECT_TRUE(Logged("dropped: no channel yet"));
}

// A flood of short datagrams from the peer writes the sampler's lines.
TEST_F(PeerConnectionTest, ShortDatagramFloodIsLoggedSparingly) {
  ASSERT_TRUE(NetworkCheck());
  PeerConnection* caller = h_.MakeCall(Config(true, false));
  PeerConnection* callee = h_.MakeCall(Config(false, false));
  ASSERT_TRUE(h_.Connect(caller, callee));
  uint16_t port = 0;
  int64_t before = 0;
  h_.OnWorker([&] {
    port = caller->GetLocalPort();
    before = caller->packetsReceived();
  });
  FakePeer peer;
  for (int batch = 1; batch <= 5; ++batch) {
    for (int i = 0; i < 10; ++i) peer.SendBytes(std::string("\x40\x01\x00\x00", 4), rtc::SocketAddress("127.0.0.1", port));
    ASSERT_TRUE(Reaches(h_, [caller] { return caller->packetsReceived(); }, before + 10 * batch));
  }
  EXPECT_EQ(CountLogged(*log_, "invalid len:4"), LogSampler::kPerWindow);
}

TEST_F(PeerConnectionTest, HistoryCallSendsNoVoiceAndDirectCallLearnsItsDestination) {
  PeerConfig history = Config(true, false);
  history.history = true;
  history.direct = true;
  ASSERT_TRUE(NetworkCheck());
  PeerConnection* pc = h_.MakeCall(history);
  h_.OnWorker([&] {
    pc->SetDeviceLanAddr("127.0.0.1");
    pc->CreateRtpSocket();
  });
  EXPECT_TRUE(h_.Events(pc).Has("TransportReady"));
  EXPECT_EQ(pc->SendAudioPacket("abc", 3, false), 3);
  EXPECT_EQ(pc->SendVideoPacket("abc", 3, false), -1);  // no destination yet
  uint16_t port = 0;
  h_.OnWorker([&] { port = pc->GetLocalPort(); });
  // Only the device's LAN address is heard, and only it sets the destination.
  FakePeer stranger("127.0.0.9");
  stranger.SendBytes(std::string("\x00\x00\x01\x00", 4) + "forged", rtc::SocketAddress("127.0.0.1", port));
  EXPECT_TRUE(Reaches(h_, [pc] { return pc->strangerDatagrams(); }, 1));
  EXPECT_EQ(pc->SendVideoPacket("abc", 3, false), -1);
  FakePeer device;
  device.SendBytes(std::string("\x00\x00\x01\x00", 4) + "frame", rtc::SocketAddress("127.0.0.1", port));
  ASSERT_TRUE(h_.WaitFor([&] {
    for (auto& [p, e] : h_.events_) {
      if (p == pc && !e.media.empty()) return true;
    }
    return false;
  }));
  EXPECT_EQ(pc->SendVideoPacket("abc", 3, false), 3);
  std::string got;
  ASSERT_TRUE(device.Receive(&got));
  EXPECT_EQ(got, std::string("\x00\x00\x01\x00", 4) + "abc");
}

}  // namespace
}  // namespace tavrin::testing
