// The UPnP job's real discovery road: SSDP search to 239.255.255.250:1900
// from a client namespace, answered by the stand-in gateway in a second
// namespace across a veth link, then the library's own choice of a valid
// gateway (which asks GetStatusInfo) and the mapping. Nothing leaves the two
// namespaces; skipped where they cannot be made.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "base/log_test_support.h"
#include "sdk/p2p/upnpc.h"
#include "tests/support/net_namespace.h"
#include "tests/support/stand_in_process.h"

namespace tavrin::testing {
namespace {

constexpr const char* kGatewayAddr = "10.66.0.1";
constexpr const char* kClientAddr = "10.66.0.2";

class Outcome : public rtc::SignalReceiver {
 public:
  void Attach(Upnpc* u) {
    u->SignalMapped.Connect(this, &Outcome::OnMapped);
    u->SignalFailed.Connect(this, &Outcome::OnFailed);
  }
  // The mapped port, 0 after a failure, -1 when nothing came.
  int Wait() {
    std::unique_lock<std::mutex> l(mu_);
    done_.wait_for(l, std::chrono::seconds(30), [&] { return result_ >= 0; });
    return result_;
  }

 private:
  void OnMapped(Upnpc*, int port) { Set(port); }
  void OnFailed(Upnpc*) { Set(0); }
  void Set(int v) {
    std::lock_guard<std::mutex> l(mu_);
    if (result_ < 0) result_ = v;
    done_.notify_all();
  }
  std::mutex mu_;  // guards result_
  std::condition_variable done_;
  int result_ = -1;
};

class SsdpDiscoveryTest : public LogTest {
 protected:
  void SetUp() override {
    LogTest::SetUp();
    log_ = Capture(LS_INFO);
    std::string why;
    client_ = NetNamespace::Create(&why);
    router_ = client_ ? NetNamespace::Create(&why) : nullptr;
    if (!router_) GTEST_SKIP() << why;
    ASSERT_TRUE(client_->Link("lan0", std::string(kClientAddr) + "/24", *router_, "lan0",
                              std::string(kGatewayAddr) + "/24", &why))
        << why;
    // Searches leave by the default route, as on a home LAN.
    ASSERT_TRUE(client_->Run(std::string("ip route add default via ") + kGatewayAddr, &why)) << why;
  }

  bool StartGateway(std::string* error) {
    ScopedNetNamespace in(*router_);
    if (!in.ok()) {
      *error = "cannot enter the router's namespace";
      return false;
    }
    return gateway_.StartScript("gateway.py", {"--host", kGatewayAddr, "--client", kClientAddr, "--ssdp"}, error);
  }

  // Discovery and one mapping job from the client's namespace.
  int MapOnce() {
    std::unique_ptr<Upnpc> upnpc;
    {
      ScopedNetNamespace in(*client_);  // the job's thread starts here and stays
      if (!in.ok()) return -1;
      upnpc = std::make_unique<Upnpc>();
    }
    Outcome outcome;
    outcome.Attach(upnpc.get());
    upnpc->Start();
    const int result = outcome.Wait();
    upnpc->Stop();
    return result;
  }

  // Lines logged since the last call.
  std::string NewLines() {
    const std::vector<std::string> lines = log_->Lines();
    std::string text;
    for (size_t i = seen_; i < lines.size(); ++i) text += lines[i] + "\n";
    seen_ = lines.size();
    return text;
  }

  std::unique_ptr<NetNamespace> client_;
  std::unique_ptr<NetNamespace> router_;
  StandInProcess gateway_;
  std::shared_ptr<CapturedLines> log_;
  size_t seen_ = 0;
};

TEST_F(SsdpDiscoveryTest, FindsTheGatewayAndMapsAPortForTheLanAddress) {
  std::string error;
  ASSERT_TRUE(StartGateway(&error)) << error;
  // The library's validity check asks GetStatusInfo and then the external
  // address, which must be neither private nor reserved. A gateway it does
  // not call valid still gets a mapping. The addresses are only text in
  // the gateway's answers: nothing is sent to them.
  struct Case {
    bool connected;
    const char* external;
    const char* verdict;
  };
  const Case cases[] = {
      {true, "203.0.114.7", "Found valid IGD : "},
      {false, "203.0.114.7", "Found a (not connected?) IGD : "},
      {true, "203.0.113.7", "Found a (not connected?) IGD : "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.verdict) + c.external);
    ASSERT_EQ(gateway_.Command(std::string("FAULT disconnected ") + (c.connected ? "off" : "on")), "OK");
    ASSERT_EQ(gateway_.Command(std::string("EXTERNAL ") + c.external), "OK");
    ASSERT_EQ(gateway_.Command("CLEAR"), "OK");
    const int port = MapOnce();
    ASSERT_GE(port, 1025);
    EXPECT_LE(port, 2024);
    const std::string lines = NewLines();
    EXPECT_NE(lines.find(c.verdict + std::string("http://") + kGatewayAddr), std::string::npos) << lines;
    // The gateway was found by a search from the client's LAN address, and
    // the mapping points at that address as the library reported it.
    EXPECT_EQ(gateway_.Command(std::string("WAIT event=msearch answered=True source=") + kClientAddr).rfind("OK", 0),
              0u);
    EXPECT_EQ(gateway_.Command("WAIT event=soap action=GetStatusInfo").rfind("OK", 0), 0u);
    const std::string table = gateway_.Command("TABLE");
    EXPECT_NE(table.find("\"ext\":\"" + std::to_string(port) + "\""), std::string::npos) << table;
    EXPECT_NE(table.find(std::string("\"client\":\"") + kClientAddr + "\""), std::string::npos) << table;
  }
}

TEST_F(SsdpDiscoveryTest, NoGatewayOnTheLanFails) {
  EXPECT_EQ(MapOnce(), 0);
  EXPECT_NE(NewLines().find("No IGD UPNP device found on the network,error"), std::string::npos);
}

}  // namespace
}  // namespace tavrin::testing
