// End-to-end tests of MsgpackSignal against the stand-in cloud server over
// 127.0.0.1: sign-in by host name, the server's unasked messages decoded, a
// peer message relayed to a second connection, and every fault switch of
// the server ending as it should. Socket events are real; the clock is fake,
// so keep-alive time passes at once.
#include <gtest/gtest.h>
#include <msgpack/object.hpp>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/fake_clock.h"
#include "base/log_test_support.h"
#include "base/message_digest.h"
#include "base/thread.h"
#include "sdk/msg/msg_header.h"
#include "sdk/msg/peer_messages.h"
#include "sdk/msg/signal_answers.h"
#include "sdk/msg/signal_requests.h"
#include "tests/support/cloud_server_process.h"
#include "sdk/signal/msgpack_signal.h"

namespace tavrin {
namespace {

constexpr auto kWait = std::chrono::seconds(20);

std::string HexOf(const std::string& bytes) { return rtc::HexEncode(bytes.data(), bytes.size()); }

std::string Md5Hex(const std::string& text) { return rtc::HexEncode(rtc::ComputeMd5(text)); }

// Records what one connection hears, decoded the way the SDK's dispatcher
// would, and lets the test wait for it. Called on the worker thread.
class E2eObserver : public SignalObserver {
 public:
  void OnConnected(Signal*, int, const rtc::SocketAddress& local) override {
    Add("connected " + local.ipaddrOrHost());
  }
  void OnDisconnected(Signal*, int, int error) override { Add("disconnected " + std::to_string(error)); }
  void OnServerConnectionFailure(Signal*, int, int code) override {
    Add("failure " + std::to_string(code));
  }
  void OnMessage(Signal* signal, int, const MsgHeader& h, const msgpack::object& obj) override {
    std::string text = std::to_string(h.msgId);
    switch (h.msgId) {
      case 1013: {
        const MsgLoginRsp r = UnpackLoginRsp(obj);
        text += " ret=" + std::to_string(r.ret) + " caller=" + r.callerId + " local=" + r.localId;
        break;
      }
      case 1029: {
        const MsgDevListRsp r = UnpackDevListRsp(obj);
        text += " ret=" + std::to_string(r.ret) + " groups=" + std::to_string(r.groups.size());
        for (const auto& g : r.groups) {
          text += " " + g.name + ":";
          for (const auto& d : g.devices) text += d.cid + ",";
        }
        break;
      }
      case 18: {
        const MsgServerConfig r = UnpackServerConfig(obj);
        text += " interval=" + std::to_string(r.keepAlive) + " settings=" + std::to_string(r.settings.size());
        signal->SetHeartbeatInterval(r.keepAlive);  // as the dispatcher does
        break;
      }
      case 19: {
        const MsgRelayServers r = UnpackRelayServers(obj);
        for (const auto& a : r.addresses) text += " " + a;
        for (uint16_t p : r.ports) text += " " + std::to_string(p);
        break;
      }
      case 4: {
        const MsgIntList r = UnpackIntList(obj);
        text += " from=" + h.caller + " to=" + h.callee + " call=" + std::to_string(r.callId);
        break;
      }
      default:
        break;
    }
    Add(text);
  }

  // Waits until an event starting with `prefix` has arrived; returns it.
  std::string WaitFor(const std::string& prefix) {
    std::unique_lock<std::mutex> lock(mutex_);
    std::string found;
    cv_.wait_for(lock, kWait, [&] {
      for (const auto& e : events_) {
        if (e.rfind(prefix, 0) == 0) {
          found = e;
          return true;
        }
      }
      return false;
    });
    return found;
  }
  int Count(const std::string& prefix) {
    std::lock_guard<std::mutex> lock(mutex_);
    return CountLocked(prefix);
  }
  // Waits until `n` events starting with `prefix` have arrived.
  bool WaitForCount(const std::string& prefix, int n) {
    std::unique_lock<std::mutex> lock(mutex_);
    return cv_.wait_for(lock, kWait, [&] { return CountLocked(prefix) >= n; });
  }
  std::vector<std::string> Events() {
    std::lock_guard<std::mutex> lock(mutex_);
    return events_;
  }
  void Clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    events_.clear();
  }

 private:
  int CountLocked(const std::string& prefix) const {
    int n = 0;
    for (const auto& e : events_) n += e.rfind(prefix, 0) == 0;
    return n;
  }
  void Add(std::string e) {
    std::lock_guard<std::mutex> lock(mutex_);
    events_.push_back(std::move(e));
    cv_.notify_all();
  }
  std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<std::string> events_;
};

class SignalE2eTest : public testing::LogTest {
 protected:
  void SetUp() override {
    LogTest::SetUp();
    std::string error;
    ASSERT_TRUE(server_.Start(&error)) << error;
    ASSERT_TRUE(worker_.Start());
    client_ = std::make_unique<MsgpackSignal>(0, &worker_);
    client_->SetObserver(&clientEvents_);
    client_->EnableObjectLog(false);
  }
  void TearDown() override {
    client_.reset();
    device_.reset();
    worker_.Stop();
    LogTest::TearDown();
  }

  // Connects by host name and signs in with the sample account.
  void SignIn() {
    client_->Connect("localhost", server_.port());
    ASSERT_EQ(clientEvents_.WaitFor("connected"), "connected 127.0.0.1");
    LoginInfo info;
    info.user = "demo@example.com";
    info.version = "1.4.0.7";
    ASSERT_TRUE(client_->Send(PackRequest(MakeUserLoginReq(info, Md5Hex("tavrin-demo")))));
    ASSERT_EQ(clientEvents_.WaitFor("1013"), "1013 ret=0 caller=10001 local=demo-local-1");
    ASSERT_NE(clientEvents_.WaitFor("19 "), "");
  }

  // Waits for the server to record a matching event; returns its answer.
  std::string ServerWait(const std::string& filter) {
    return server_.Command("WAIT " + filter + " timeout=15000", 20000);
  }

  rtc::ScopedFakeClock clock_;
  testing::CloudServerProcess server_;
  rtc::Thread worker_{"WorkerThread"};
  E2eObserver clientEvents_;
  std::unique_ptr<MsgpackSignal> client_;
  E2eObserver deviceEvents_;
  std::unique_ptr<MsgpackSignal> device_;
};

TEST_F(SignalE2eTest, SignInByHostNameAndTheServersMessagesArriveDecoded) {
  SignIn();
  // The login request arrived as the server expects it, byte for byte (the
  // server shows the password hash as '*' bytes).
  const std::string login = ServerWait("event=recv id=1012");
  EXPECT_NE(login.find("\"action\":\"signed in\""), std::string::npos) << login;
  EXPECT_NE(login.find("\"form\":\"ok\""), std::string::npos) << login;
  LoginInfo info;
  info.user = "demo@example.com";
  info.version = "1.4.0.7";
  const std::string expected = HexOf(PackRequest(MakeUserLoginReq(info, std::string(32, '*'))));
  EXPECT_NE(login.find("\"hex\":\"" + expected + "\""), std::string::npos) << login;
  EXPECT_EQ(clientEvents_.WaitFor("1029"), "1029 ret=0 groups=2 Home:100,200, Garage:300,");
  EXPECT_EQ(clientEvents_.WaitFor("18"), "18 interval=30 settings=2");
  EXPECT_EQ(clientEvents_.WaitFor("19"), "19 127.0.0.1 3478 3479");
  const auto events = clientEvents_.Events();
  ASSERT_GE(events.size(), 5u);
  EXPECT_EQ(events[1].substr(0, 4), "1013");
  EXPECT_EQ(events[2].substr(0, 4), "1029");
  EXPECT_EQ(events[3].substr(0, 2), "18");
  EXPECT_EQ(events[4].substr(0, 2), "19");
}

TEST_F(SignalE2eTest, KeepAliveIsAnsweredAndAnUnansweredOneCloses) {
  SignIn();
  clock_.AdvanceMs(30000);
  ASSERT_NE(ServerWait("event=recv id=2"), "");
  EXPECT_NE(clientEvents_.WaitFor("3"), "");
  clock_.AdvanceMs(30000);
  EXPECT_TRUE(client_->IsConnected());

  ASSERT_EQ(server_.Command("FAULT no_keepalive_answer on"), "OK");
  clock_.AdvanceMs(30000);  // the next keep-alive, at the server's 30 s
  ASSERT_NE(ServerWait("event=recv id=2 since=0"), "");
  clock_.AdvanceMs(30000);
  EXPECT_EQ(clientEvents_.WaitFor("disconnected"), "disconnected 0");
  EXPECT_FALSE(client_->IsConnected());
}

TEST_F(SignalE2eTest, PeerMessageReachesTheDevicesConnection) {
  SignIn();
  device_ = std::make_unique<MsgpackSignal>(1, &worker_);
  device_->SetObserver(&deviceEvents_);
  device_->EnableObjectLog(false);
  device_->Connect("127.0.0.1", server_.port());
  ASSERT_NE(deviceEvents_.WaitFor("connected"), "");
  CameraLoginInfo camera;
  camera.cid = "100";
  ASSERT_TRUE(device_->Send(PackRequest(MakeCameraLoginReq(camera))));
  ASSERT_NE(deviceEvents_.WaitFor("101"), "");

  MsgIntList call(kMsgCallRequest);
  call.caller = "10001";
  call.callee = "100";
  call.callId = 77;
  ASSERT_TRUE(client_->Send(PackPeerMsg(call)));
  EXPECT_EQ(deviceEvents_.WaitFor("4"), "4 from=10001 to=100 call=77");
}

// Each fault switch or injection, and how the connection ends: the bad
// message dropped and the connection kept, or the connection closed.
TEST_F(SignalE2eTest, FaultsEndAsTheyShould) {
  struct Case {
    std::vector<std::string> commands;
    bool closes;
    std::string arrives;  // an event that must arrive first, if any
    bool dropped = false;  // a message was dropped with "msgpack unpack failed:"
  };
  const std::vector<Case> cases = {
      {{"INJECT malformed variant=payload"}, false, "", true},
      {{"INJECT malformed variant=header"}, false, "", true},
      {{"INJECT malformed variant=map"}, false, "", true},
      {{"FAULT split_bytes on", "PUSH settings interval=40", "FAULT split_bytes off"}, false,
       "18 interval=40"},
      {{"FAULT interval_zero on", "PUSH settings", "FAULT interval_zero off"}, false, "18 interval=0"},
      {{"INJECT flood count=1000"}, false, ""},
      {{"INJECT str8"}, true, ""},
      {{"FAULT str8 on", "PUSH settings", "FAULT str8 off"}, true, ""},
      // A value declared past the 64 MiB bound is read through, not a reason to close
      // (msgpack_signal_test); the keep-alive check ends a server that never sends it.
      {{"FAULT close_mid_object on", "PUSH devlist", "FAULT close_mid_object off"}, true, ""},
      {{"INJECT cut"}, true, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.commands.front());
    auto errors = Capture(LS_ERROR);
    clientEvents_.Clear();
    SignIn();
    if (HasFailure()) return;
    clientEvents_.Clear();
    for (const auto& command : c.commands) {
      const std::string answer = server_.Command(command);
      ASSERT_EQ(answer.substr(0, 2), "OK") << command << ": " << answer;
    }
    if (!c.arrives.empty()) {
      EXPECT_NE(clientEvents_.WaitFor(c.arrives), "") << c.arrives;
    }
    if (c.closes) {
      EXPECT_EQ(clientEvents_.WaitFor("disconnected"), "disconnected 0");
      EXPECT_FALSE(client_->IsConnected());
    } else {
      // A later message still arrives on the same connection.
      ASSERT_EQ(server_.Command("PUSH relays").substr(0, 2), "OK");
      EXPECT_NE(clientEvents_.WaitFor("19"), "");
      EXPECT_TRUE(client_->IsConnected());
      EXPECT_EQ(clientEvents_.Count("disconnected"), 0);
    }
    if (c.dropped) {
      bool logged = false;
      for (const auto& l : errors->Lines()) logged |= l.find("MsgpackSignal|msgpack unpack failed:") != std::string::npos;
      EXPECT_TRUE(logged);
    }
    client_->Disconnect();
  }
}

TEST_F(SignalE2eTest, FloodArrivesWhole) {
  SignIn();
  clientEvents_.Clear();
  ASSERT_EQ(server_.Command("INJECT flood count=1000").substr(0, 2), "OK");
  ASSERT_EQ(server_.Command("PUSH relays").substr(0, 2), "OK");
  ASSERT_NE(clientEvents_.WaitFor("19"), "");
  EXPECT_EQ(clientEvents_.Count("3"), 1000);
}

// Zero from the server keeps the interval: after the first keep-alive the
// next one comes 30 s later, not at once and over and over.
TEST_F(SignalE2eTest, IntervalZeroKeepsTheCurrentInterval) {
  auto lines = Capture(LS_WARNING);
  ASSERT_EQ(server_.Command("FAULT interval_zero on"), "OK");
  SignIn();
  ASSERT_EQ(clientEvents_.WaitFor("18"), "18 interval=0 settings=2");
  EXPECT_EQ(client_->keepAliveIntervalMs(), 30000);
  bool warned = false;
  for (const auto& l : lines->Lines()) warned |= l.find("invalid keep-alive interval:0") != std::string::npos;
  EXPECT_TRUE(warned);
  clock_.AdvanceMs(30000);
  ASSERT_NE(clientEvents_.WaitFor("3"), "");
  clock_.AdvanceMs(29999);
  // A device-list request after the advance: the server answers in order, so
  // once its list is back, a keep-alive sent too early would have been
  // answered already.
  const int lists = clientEvents_.Count("1029");
  ASSERT_TRUE(client_->Send(PackMsgHeader(MsgHeader(kMsgRefreshDevList))));
  ASSERT_TRUE(clientEvents_.WaitForCount("1029", lists + 1));
  EXPECT_EQ(clientEvents_.Count("3"), 1);
  clock_.AdvanceMs(1);
  EXPECT_TRUE(clientEvents_.WaitForCount("3", 2)) << "no keep-alive at 30 s";
}

TEST_F(SignalE2eTest, RefusedConnectIsReported) {
  // The server's port with the server gone.
  const uint16_t port = server_.port();
  ASSERT_EQ(server_.Command("QUIT"), "OK bye");
  server_.Stop();  // returns once the process has ended, its port closed
  client_->Connect("127.0.0.1", port);
  const std::string e = clientEvents_.WaitFor("");
  EXPECT_TRUE(e == "failure 1" || e.rfind("disconnected ", 0) == 0) << e;
  EXPECT_FALSE(client_->IsConnected());
}

}  // namespace
}  // namespace tavrin
