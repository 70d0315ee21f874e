// The UPnP mapping job against the stand-in gateway (peers/gateway.py),
// reached by URL on loopback: the mapping itself, each fault switch, the
// hourly renewal on the fake clock, Stop during a slow answer, and the
// network check keeping the mapped port.
#include "sdk/p2p/upnpc.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "base/fake_clock.h"
#include "base/log_test_support.h"
#include "base/thread.h"
#include "sdk/p2p/peer_connection.h"
#include "tests/support/stand_in_process.h"

namespace tavrin::testing {
namespace {

// Collects both signals from the UPnP thread under one mutex, so the test thread can wait for a
// number of results.
class UpnpRecorder : public rtc::SignalReceiver {
 public:
  void Attach(Upnpc* u) {
    u->SignalMapped.Connect(this, &UpnpRecorder::OnMapped);
    u->SignalFailed.Connect(this, &UpnpRecorder::OnFailed);
  }
  // Mapped ports and failures count together: WaitFor(2) returns after any two results of either
  // kind.
  bool WaitFor(size_t results, int ms = 20000) {
    std::unique_lock<std::mutex> l(mu_);
    return changed_.wait_for(l, std::chrono::milliseconds(ms), [&] { return ports_.size() + failures_ >= results; });
  }
  std::vector<int> ports() {
    std::lock_guard<std::mutex> l(mu_);
    return ports_;
  }
  int failures() {
    std::lock_guard<std::mutex> l(mu_);
    return failures_;
  }

 private:
  void OnMapped(Upnpc*, int port) {
    std::lock_guard<std::mutex> l(mu_);
    ports_.push_back(port);
    changed_.notify_all();
  }
  void OnFailed(Upnpc*) {
    std::lock_guard<std::mutex> l(mu_);
    ++failures_;
    changed_.notify_all();
  }
  std::mutex mu_;  // guards the results
  std::condition_variable changed_;
  std::vector<int> ports_;
  int failures_ = 0;
};

class UpnpcTest : public LogTest {
 protected:
  void SetUp() override {
    LogTest::SetUp();
    log_ = Capture(LS_INFO);
    std::string error;
    ASSERT_TRUE(gateway_.StartScript("gateway.py", {}, &error)) << error;
    url_ = gateway_.Field("url");
  }
  std::unique_ptr<Upnpc> Make(const std::string& url) {
    auto u = std::make_unique<Upnpc>(std::make_unique<UrlGatewayFinder>(url));
    rec_.Attach(u.get());
    return u;
  }
  bool Logged(const std::string& text) {
    for (const std::string& l : log_->Lines()) {
      if (l.find(text) != std::string::npos) return true;
    }
    return false;
  }
  // The gateway's mapping table as text; tests search it for the "ext" and "desc" fragments of an
  // entry.
  std::string Table() { return gateway_.Command("TABLE"); }

  // The renewal is a delayed post, so with the fake clock the second job runs only when the test
  // advances time.
  rtc::ScopedFakeClock clock_{100000};
  StandInProcess gateway_;
  std::string url_;
  std::shared_ptr<CapturedLines> log_;
  UpnpRecorder rec_;
};

TEST_F(UpnpcTest, MapsAFreePortAndRenewsItEveryHour) {
  auto u = Make(url_);
  u->Start();
  ASSERT_TRUE(rec_.WaitFor(1));
  ASSERT_EQ(rec_.ports().size(), 1u);
  const int first = rec_.ports()[0];
  EXPECT_GE(first, 1025);
  EXPECT_LE(first, 2024);
  EXPECT_EQ(u->mappedPort(), first);
  EXPECT_NE(Table().find("\"ext\":\"" + std::to_string(first) + "\""), std::string::npos);
  EXPECT_NE(Table().find("\"desc\":\"Talvik\""), std::string::npos);
  // The logged URL is the control URL: the root URL's prefix plus /ctl/IPConn.
  EXPECT_TRUE(Logged("Found valid IGD : " + url_.substr(0, url_.find("/rootDesc.xml")) + "/ctl/IPConn"));
  EXPECT_TRUE(Logged("externalAddress:203.0.113.7"));
  // The first job has no earlier port and no leftover entry, so nothing is removed.
  EXPECT_FALSE(Logged("remove old upnp entry"));

  // One millisecond short of the interval must not run the job; the last millisecond does.
  clock_.AdvanceMs(Upnpc::kJobIntervalMs - 1);
  EXPECT_EQ(rec_.ports().size(), 1u);
  clock_.AdvanceMs(1);
  ASSERT_TRUE(rec_.WaitFor(2));
  EXPECT_TRUE(Logged("remove old upnp entry"));
  // Only the new mapping is left.
  const int second = rec_.ports()[1];
  // The new draw can land on the same port, and then only its presence is checked.
  if (second != first) {
    EXPECT_EQ(Table().find("\"ext\":\"" + std::to_string(first) + "\""), std::string::npos);
  }
  EXPECT_NE(Table().find("\"ext\":\"" + std::to_string(second) + "\""), std::string::npos);
  u->Stop();
}

struct FaultCase {
  const char* fault;
  bool mapped;
  const char* logLine;
};

TEST_F(UpnpcTest, FaultSwitches) {
  const FaultCase cases[] = {
      {"disconnected", true, "Found a (not connected?) IGD : "},
      {"old_entry", true, "remove old upnp entry"},
      {"range_taken", false, "no free port in 1025-2024"},
      {"unlisted", false, "failed to redirect port:"},
      {"external_fail", false, "failed to get external ip address"},
      {"endless", true, "externalAddress:"},
  };
  size_t results = 0;
  // Each case turns one fault on, runs a fresh Upnpc to its first result, checks mapped versus
  // failed and the expected log line, then turns the fault off.
  for (const FaultCase& c : cases) {
    SCOPED_TRACE(c.fault);
    ASSERT_EQ(gateway_.Command(std::string("FAULT ") + c.fault + " on"), "OK");
    const int failuresBefore = rec_.failures();
    const size_t mappedBefore = rec_.ports().size();
    auto u = Make(url_);
    u->Start();
    // The recorder is shared by all cases, so the awaited total grows by one each time.
    ASSERT_TRUE(rec_.WaitFor(++results, 60000));
    EXPECT_EQ(rec_.ports().size() > mappedBefore, c.mapped);
    EXPECT_EQ(rec_.failures() > failuresBefore, !c.mapped);
    EXPECT_TRUE(Logged(c.logLine));
    u->Stop();
    ASSERT_EQ(gateway_.Command(std::string("FAULT ") + c.fault + " off"), "OK");
  }
  // The old entry was the client's: removed before the new mapping.
  EXPECT_EQ(Table().find("\"ext\":\"1500\""), std::string::npos);
}

TEST_F(UpnpcTest, NoGatewayFailsAndStopDuringASlowAnswerReturns) {
  // The test expects this URL to yield no gateway, which takes the kNoDevice path and signals one
  // failure.
  auto none = Make("http://127.0.0.1:9/rootDesc.xml");
  none->Start();
  ASSERT_TRUE(rec_.WaitFor(1));
  EXPECT_EQ(rec_.failures(), 1);
  EXPECT_TRUE(Logged("No IGD UPNP device found on the network,error"));
  none->Stop();

  ASSERT_EQ(gateway_.Command("FAULT slow on ms=1500"), "OK");
  auto slow = Make(url_);
  slow->Start();
  // WAIT returns once the gateway has received a get request, so Stop lands while the job waits on
  // a slow answer.
  ASSERT_EQ(gateway_.Command("WAIT event=get timeout=10000").substr(0, 2), "OK");
  slow->Stop();  // gives up before its next request
  EXPECT_EQ(rec_.ports().size(), 0u);
  // The count stays 1 from the first part, because Stop suppresses the slow job's failure signal.
  EXPECT_EQ(rec_.failures(), 1);
}

TEST_F(UpnpcTest, NetworkCheckKeepsTheMappedPort) {
  rtc::Thread worker("WorkerThread");
  worker.Start();
  std::unique_ptr<PeerConnection> check;
  // PeerConnection is created, wired to the Upnpc and closed on the worker thread.
  worker.Invoke<void>([&] {
    check = std::make_unique<PeerConnection>(static_cast<NatCheckObserver*>(nullptr), &worker);
    // The check's slot first: the recorder then sees the port already kept.
    auto u = std::make_unique<Upnpc>(std::make_unique<UrlGatewayFinder>(url_));
    Upnpc* raw = u.get();
    check->SetUpnpc(std::move(u));
    rec_.Attach(raw);
    PeerConnection::SetRelayList({}, {});
    check->UpdateRelayList();
  });
  ASSERT_TRUE(rec_.WaitFor(1));
  ASSERT_EQ(rec_.ports().size(), 1u);
  // The port the check keeps equals the port the Upnpc signalled.
  EXPECT_EQ(check->GetUpnpPort(), rec_.ports()[0]);
  EXPECT_TRUE(Logged("update upnp port:" + std::to_string(rec_.ports()[0])));
  worker.Invoke<void>([&] {
    check->Close();
    check.reset();
  });
  worker.Stop();
}

}  // namespace
}  // namespace tavrin::testing
