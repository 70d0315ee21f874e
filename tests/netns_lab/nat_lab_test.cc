// Calls through real address translation: five namespaces this test makes,
//
//   client 10.201.0.10 -- rtrA -- public segment -- rtrB -- 10.202.0.10 device
//                                     |
//              cloud 10.200.0.100, relays 10.200.0.101/.102
//
// rtrA and rtrB masquerade onto the public segment (10.200.1.2 and
// 10.200.2.2); the public segment has no route back into either LAN. With
// rtrA keeping ports and letting new inbound UDP through to the client (an
// endpoint-independent NAT), the device's probe of the client's mapped
// address is answered and the call takes the mapped path (NetType 1); with
// rtrA drawing a random port for every flow, that probe is dropped and the
// call falls back to the relay (NetType 2). Either way media crosses both
// routers in both directions. Nothing leaves the namespaces;
// skipped where namespaces or nftables NAT cannot be set up.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/message_digest.h"
#include "sdk/msg/signal_requests.h"
#include "sdk/p2p/peer_call_harness.h"
#include "sdk/signal/msgpack_signal.h"
#include "tests/support/cloud_server_process.h"
#include "tests/support/net_namespace.h"
#include "tests/support/relay_server_process.h"

namespace tavrin::testing {
namespace {

constexpr const char* kCloud = "10.200.0.100";
constexpr const char* kFirstRelay = "10.200.0.101";
constexpr const char* kClientMapped = "10.200.1.2";  // rtrA's public side
constexpr const char* kDevice = "10.202.0.10";

// A router's NAT chains, made once: while they stay, the translations of
// open connections (the client's signalling) stay too.
constexpr const char* kNatChains =
    "nft add table ip lab && "
    "nft add chain ip lab post '{ type nat hook postrouting priority 100 ; }' && "
    "nft add chain ip lab pre '{ type nat hook prerouting priority -100 ; }'";

// A router's translation, swapped in one transaction; `inbound` lets new UDP
// from outside reach the client.
std::string NatRules(bool randomPorts, bool inbound) {
  std::string rules = "nft 'flush chain ip lab post ; flush chain ip lab pre ; add rule ip lab post oifname wan masquerade";
  if (randomPorts) rules += " random,fully-random";
  if (inbound) rules += " ; add rule ip lab pre iifname wan udp dport 1024-65535 dnat to 10.201.0.10";
  return rules + "'";
}

class NatLabTest : public LogTest {
 protected:
  void SetUp() override {
    LogTest::SetUp();
    log_ = Capture(LS_INFO);
    std::string why;
    for (auto* ns : {&pub_, &rtrA_, &rtrB_, &client_, &device_}) {
      *ns = NetNamespace::Create(&why);
      if (!*ns) GTEST_SKIP() << why;
    }
    const std::string nat = std::string(kNatChains) + " && " + NatRules(false, false);
    if (!rtrA_->Run(nat, &why) || !rtrB_->Run(nat, &why)) {
      GTEST_SKIP() << "no nftables NAT: " << why;
    }
    ASSERT_TRUE(BuildNetwork(&why)) << why;

    std::string error;
    {
      ScopedNetNamespace in(*pub_);
      ASSERT_TRUE(in.ok());
      ASSERT_TRUE(relays_.Start(2, 2, &error, kFirstRelay)) << error;
      const std::string config =
          CloudServerProcess::WriteSampleWithRelays(relays_.addresses(), relays_.ports(), dir_.File("cloud.json"));
      ASSERT_TRUE(cloud_.Start(&error, config, kCloud)) << error;
    }
    {
      ScopedNetNamespace in(*device_);
      ASSERT_TRUE(in.ok());
      ASSERT_TRUE(deviceSim_.StartScript("simulated_device.py",
                                         {"--devices", "1", "--first-host", kDevice, "--cloud",
                                          std::string(kCloud) + ":" + std::to_string(cloud_.port())},
                                         &error))
          << error;
    }
    {
      // The worker, the network check and every call socket live here.
      ScopedNetNamespace in(*client_);
      ASSERT_TRUE(in.ok());
      h_ = std::make_unique<CallHarness>();
    }
    h_->OnWorker([&] {
      signal_ = std::make_unique<MsgpackSignal>(1, &h_->worker_);
      signal_->SetObserver(h_.get());
      h_->UseSignal(signal_.get(), "10001");
      signal_->Connect(kCloud, cloud_.port());
    });
    ASSERT_TRUE(h_->WaitFor([&] { return PeerConnection::GetLocalAddr().port() != 0; }, 10000));
    LoginInfo info;
    info.user = "demo@example.com";
    info.version = "1.4.0.7";
    bool sent = false;
    h_->OnWorker([&] {
      sent = signal_->Send(PackRequest(MakeUserLoginReq(info, rtc::HexEncode(rtc::ComputeMd5("tavrin-demo")))));
    });
    ASSERT_TRUE(sent);
    ASSERT_TRUE(h_->WaitFor([&] { return !h_->relayPorts_.empty(); }, 10000));
    std::vector<std::string> addrs;
    std::vector<uint16_t> ports;
    {
      std::lock_guard<std::mutex> l(h_->mu_);
      addrs = h_->relayAddrs_;
      ports = h_->relayPorts_;
    }
    ASSERT_EQ(addrs, relays_.addresses());
    ASSERT_TRUE(h_->RunNetworkCheck(addrs, ports));
  }

  void TearDown() override {
    if (h_) {
      h_->OnWorker([&] {
        for (auto& c : h_->calls_) c->Close();
        if (signal_) signal_->Disconnect();
        signal_.reset();
      });
      h_.reset();
    }
    LogTest::TearDown();
  }

  bool BuildNetwork(std::string* why) {
    const char* forward = "sysctl -qw net.ipv4.ip_forward=1";
    return pub_->Link("wanA", "10.200.1.1/24", *rtrA_, "wan", "10.200.1.2/24", why) &&
           pub_->Link("wanB", "10.200.2.1/24", *rtrB_, "wan", "10.200.2.2/24", why) &&
           rtrA_->Link("lan", "10.201.0.1/24", *client_, "lan", "10.201.0.10/24", why) &&
           rtrB_->Link("lan", "10.202.0.1/24", *device_, "lan", "10.202.0.10/24", why) &&
           pub_->Run(std::string(forward) +
                         " && ip addr add 10.200.0.100/32 dev lo && ip addr add 10.200.0.101/32 dev lo"
                         " && ip addr add 10.200.0.102/32 dev lo",
                     why) &&
           rtrA_->Run(std::string(forward) + " && ip route add default via 10.200.1.1", why) &&
           rtrB_->Run(std::string(forward) + " && ip route add default via 10.200.2.1", why) &&
           client_->Run("ip route add default via 10.201.0.1", why) &&
           // The simulated device keeps a spare address after its own.
           device_->Run("ip addr add 10.202.0.11/32 dev lan && ip route add default via 10.202.0.1", why);
  }


  std::string Device(const std::string& command) { return deviceSim_.Command(command, 20000); }

  // The log since the last call, for failure messages.
  std::string Log() {
    const std::vector<std::string> lines = log_->Lines();
    std::string text;
    for (size_t i = seen_; i < lines.size(); ++i) text += lines[i] + "\n";
    seen_ = lines.size();
    return text;
  }

  // For WaitFor predicates, which run under the harness's lock.
  const CallEvents* EventsLocked(PeerConnection* pc) {
    for (auto& [p, e] : h_->events_) {
      if (p == pc) return &e;
    }
    return nullptr;
  }

  // Declared first: the namespaces outlast every process and socket in them.
  std::unique_ptr<NetNamespace> pub_, rtrA_, rtrB_, client_, device_;
  TempDir dir_;
  RelayServerProcess relays_;
  CloudServerProcess cloud_;
  StandInProcess deviceSim_;
  std::unique_ptr<CallHarness> h_;
  std::unique_ptr<MsgpackSignal> signal_;
  std::shared_ptr<CapturedLines> log_;
  size_t seen_ = 0;
};

TEST_F(NatLabTest, MappedPathThroughConeNatRelayThroughRandomPorts) {
  struct Case {
    const char* name;
    bool randomPorts;
    bool inbound;
    int wantNetType;
    std::string devicePeer;  // where the device sends the call's media
  };
  const Case cases[] = {
      {"endpoint-independent NAT", false, true, 1, std::string("\"peer\":\"") + kClientMapped + ":"},
      {"random ports per flow", true, false, 2, std::string("\"peer\":\"") + kFirstRelay},
  };
  int callId = 3;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string why;
    ASSERT_TRUE(rtrA_->Run(NatRules(c.randomPorts, c.inbound), &why)) << why;
    ASSERT_EQ(Device("CLEAR"), "OK");
    Log();
    PeerConfig config;
    config.relay = true;
    config.callee = "100";
    config.callId = callId++;
    config.relayMask.assign(4, 1);
    PeerConnection* pc = h_->MakeCall(config);
    h_->OnWorker([&] { pc->CreateRtpSocket(); });
    bool ready = false;
    for (int i = 0; i < 30 && !ready; ++i) {
      ready = h_->WaitFor([&] { return EventsLocked(pc) && EventsLocked(pc)->Has("TransportReady"); }, i == 0 ? 3000 : 150);
      if (!ready) h_->Advance(400);
    }
    ASSERT_TRUE(ready) << Log();
    int best = -1;
    h_->OnWorker([&] { best = pc->bestNetType(); });
    EXPECT_EQ(best, c.wantNetType);
    // The device answered on that path, towards the address the NAT gave
    // the client (or the relay): never the client's LAN address.
    const std::string answered = Device("WAIT event=answered timeout=10000");
    EXPECT_NE(answered.find("\"net\":" + std::to_string(c.wantNetType)), std::string::npos) << answered;
    EXPECT_NE(answered.find(c.devicePeer), std::string::npos) << answered;

    // rtrB translated the device too: the relay saw its public side.
    EXPECT_NE(answered.find("\"mapped\":\"10.200.2.2:"), std::string::npos) << answered;

    // Media crosses both routers, both ways.
    ASSERT_NE(Device("MEDIA cid=100 count=3 kind=1").find("\"sent\":3"), std::string::npos);
    EXPECT_TRUE(h_->WaitFor([&] { return EventsLocked(pc) && EventsLocked(pc)->media.size() == 3; }));
    EXPECT_EQ(pc->SendAudioPacket("\x80\x00\x00\x01", 4, false), 4);
    EXPECT_EQ(Device("WAIT event=media cid=100 type=0 timeout=10000").rfind("OK", 0), 0u) << Log();

    MsgDisconnect bye;
    bye.cause = kHangUpCause;
    bye.callId = config.callId;
    bye.caller = "10001";
    bye.callee = "100";
    h_->OnWorker([&] {
      pc->Close();
      signal_->Send(PackPeerMsg(bye));
    });
    EXPECT_EQ(Device("WAIT event=disconnected cid=100 timeout=10000").rfind("OK", 0), 0u);
  }
}

}  // namespace
}  // namespace tavrin::testing
