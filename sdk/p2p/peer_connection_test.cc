// Two calls on loopback through the stand-in relay servers, with a harness in
// the conductor's place: the network check fills the relay tables, a
// relay-mode caller and a probing callee reach transport ready on each path
// type, in the normal and the fast variant, and media flows both ways.
#include <gtest/gtest.h>

#include <iostream>

#include "sdk/p2p/nat_socket_test_support.h"
#include "sdk/p2p/peer_call_harness.h"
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

}  // namespace
}  // namespace tavrin::testing
