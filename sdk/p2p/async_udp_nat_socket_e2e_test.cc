// The NAT socket against the stand-in relay servers (peers/relay_server.py)
// on 127.0.0.2 and 127.0.0.3, whose message code is written independently of
// ours: the relay list check, a channel grant with bind, forwarding and
// release, and a bind refusal, real or spoofed.
#include <gtest/gtest.h>

#include "base/message_digest.h"
#include "sdk/p2p/nat_socket_test_support.h"
#include "tests/support/relay_server_process.h"

namespace tavrin::testing {
namespace {

using rtc::AsyncUdpNatSocket;
using rtc::IPAddress;
using rtc::SocketAddress;

class NatRelayTest : public NatSocketFixture {
 protected:
  void SetUp() override {
    NatSocketFixture::SetUp();
    std::string error;
    ASSERT_TRUE(relays_.Start(2, 2, &error)) << error;
    for (const std::string& a : relays_.addresses()) tables_.relayIPList.push_back(SocketAddress(a, 0).ipaddr());
    tables_.relayPortList = relays_.ports();
  }

  SocketAddress Relay(int relay, int port) const {
    return SocketAddress(relays_.addresses()[relay], relays_.ports()[port]);
  }

  // Sends a control command and expects an OK answer.
  void Control(const std::string& line) { ASSERT_EQ(relays_.Command(line).substr(0, 2), "OK") << line; }

  // A relay-mode socket granted a channel by relay 0.
  AsyncUdpNatSocket* Granted() {
    tables_.respondedRelayList = {tables_.relayIPList[0]};
    tables_.relayCheckResult.assign(tables_.PairCount(), 1);
    AsyncUdpNatSocket* s = MakeSocket(true, true, &rec_);
    OnWorker([&] {
      s->peerRelayMaskBit.assign(tables_.PairCount(), 1);
      s->RequestChannel();
    });
    EXPECT_TRUE(rec_.WaitFor([](NatRecorder& r) { return r.localAddrs().size() == 2; }));
    return s;
  }

  SocketAddress RelayAddr(AsyncUdpNatSocket* s) {
    SocketAddress a;
    OnWorker([&] { a = s->relayAddr(); });
    return a;
  }

  RelayServerProcess relays_;
};

TEST_F(NatRelayTest, RelayListCheckWithOneSilentRelayGivesItsMaskAfterTenPasses) {
  for (uint16_t port : relays_.ports()) Control("FAULT silence on relay=1 port=" + std::to_string(port));
  AsyncUdpNatSocket* s = MakeSocket(true, true, &rec_);
  OnWorker([&] { s->SetRelayList(relays_.ports()); });
  ASSERT_TRUE(rec_.WaitFor([](NatRecorder& r) { return r.localAddrs().size() == 2; }));
  for (const LocalAddr& a : rec_.localAddrs()) {
    EXPECT_EQ(a.address, LocalAddress(s));  // the relay saw us as we are
    EXPECT_EQ(a.netType, 1);
  }
  Advance(400, 9);
  EXPECT_TRUE(rec_.relayCheckResults().empty());
  Advance(400);
  ASSERT_EQ(rec_.relayCheckResults().size(), 1u);
  EXPECT_EQ(rec_.relayCheckResults()[0], (std::vector<int32_t>{1, 1, 0, 0}));
  // Ten passes: every pass asked both silent pairs again.
  EXPECT_EQ(relays_.Command("WAIT event=recv relay=1 count=20 timeout=5000").substr(0, 2), "OK");
  EXPECT_EQ(relays_.Command("WAIT event=recv relay=1 count=21 timeout=300"), "ERR timeout");
}

TEST_F(NatRelayTest, RelayListCheckEndsAsSoonAsEveryPairAnswered) {
  Control("FAULT lie on");
  AsyncUdpNatSocket* s = MakeSocket(true, true, &rec_);
  OnWorker([&] { s->SetRelayList(relays_.ports()); });
  ASSERT_TRUE(rec_.WaitFor([](NatRecorder& r) { return !r.relayCheckResults().empty(); }));
  EXPECT_EQ(rec_.relayCheckResults()[0], (std::vector<int32_t>{1, 1, 1, 1}));
  // In lie mode the second relay reports the mapped port plus one.
  for (const LocalAddr& a : rec_.localAddrs()) {
    const int shift = a.source.ipaddr() == tables_.relayIPList[1] ? 1 : 0;
    EXPECT_EQ(a.address.port(), LocalAddress(s).port() + shift);
  }
}

TEST_F(NatRelayTest, ChannelGrantBindForwardAndRelease) {
  AsyncUdpNatSocket* s = Granted();
  uint32_t channel = 0;
  OnWorker([&] { ASSERT_TRUE(s->GetChannelId(&channel)); });
  const SocketAddress relay = RelayAddr(s);
  EXPECT_EQ(relay.ipaddr(), tables_.relayIPList[0]);
  EXPECT_EQ(rec_.localAddrs()[0].address, LocalAddress(s));

  FakePeer device;
  OnWorker([&] { s->sendBindRequest(device.address()); });
  Control("WAIT event=recv type=0x000b action=bound timeout=5000");
  // The bind answer is a relay message, never data.
  FakePeer barrier;
  Sync(barrier, s, rec_);
  EXPECT_EQ(rec_.packets().size(), 1u);
  // Media with our channel goes to the bound device, and back.
  const std::string media = std::string{static_cast<char>(channel >> 8), static_cast<char>(channel), 1, 0} + "rtp";
  OnWorker([&] { s->SendTo(media.data(), media.size(), relay); });
  std::string got;
  SocketAddress from;
  ASSERT_TRUE(device.Receive(&got, &from));
  EXPECT_EQ(got, media);
  EXPECT_EQ(from, relay);
  device.SendBytes(media + "back", relay);
  ASSERT_TRUE(rec_.WaitFor([&](NatRecorder& r) { return r.packets().size() == 2; }));
  EXPECT_EQ(rec_.packets()[1], media + "back");

  OnWorker([&] { s->Close(); });
  Control("WAIT event=recv type=0x0009 action=released timeout=5000");
  EXPECT_TRUE(rec_.relayFailures().empty());
}

TEST_F(NatRelayTest, BindRefusalFailsTheRelayPathOnlyFromTheGrantingRelay) {
  AsyncUdpNatSocket* s = Granted();
  const SocketAddress self = LocalAddress(s);
  // A refusal in the relay's form, sent from the other relay address.
  TurnMessage refusal;
  refusal.setType(kTurnBindResponse);
  refusal.setErrorCode(486, "Bind refused");
  char buf[256];
  size_t n = 0;
  ASSERT_TRUE(refusal.Encode(buf, sizeof(buf), &n));
  const std::string hex = rtc::HexEncode(buf, n);
  const std::string to = " to=" + self.ToString() + " ";
  const uint16_t relayPort = RelayAddr(s).port();
  Control("SENDHEX relay=1 port=" + std::to_string(relayPort) + to + hex);
  Control("SENDHEX relay=1 port=" + std::to_string(relayPort) + to + "73796e63");  // "sync"
  ASSERT_TRUE(rec_.WaitFor([](NatRecorder& r) { return !r.packets().empty(); }));
  EXPECT_TRUE(rec_.relayFailures().empty());
  EXPECT_TRUE(Logged("ignore bind answer from non relayAddr:127.0.0.3:"));

  // The relay's own refusal of a real bind request counts.
  Control("FAULT bind_error on");
  FakePeer device;
  OnWorker([&] { s->sendBindRequest(device.address()); });
  ASSERT_TRUE(rec_.WaitFor([](NatRecorder& r) { return !r.relayFailures().empty(); }));
  EXPECT_EQ(rec_.relayFailures(), std::vector<int>{AsyncUdpNatSocket::kBindRefused});
  EXPECT_TRUE(Logged("bind failed with error:Bind refused"));
}

TEST_F(NatRelayTest, ChannelOutOfRangeIsNotTaken) {
  Control("FAULT channel_out_of_range on");
  tables_.respondedRelayList = {tables_.relayIPList[0]};
  tables_.relayCheckResult.assign(tables_.PairCount(), 1);
  AsyncUdpNatSocket* s = MakeSocket(true, true, &rec_);
  OnWorker([&] { s->RequestChannel(); });
  Control("WAIT event=recv type=0x000a action=granted timeout=5000");
  FakePeer barrier;
  Sync(barrier, s, rec_);
  EXPECT_TRUE(rec_.localAddrs().empty());
  uint32_t channel = 0;
  OnWorker([&] { EXPECT_FALSE(s->GetChannelId(&channel)); });
}

}  // namespace
}  // namespace tavrin::testing
