// The entry object of the tests: built over a FakeConductor and a real LAN
// worker on loopback, with a fake clock, a recording callback and a
// capturing log. A device socket on 127.0.0.2 can announce itself to the LAN
// worker and receives what the worker sends to devices.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "base/fake_clock.h"
#include "base/log_test_support.h"
#include "sdk/api/api_test_support.h"
#include "sdk/lan/lan_test_util.h"

namespace tavrin::testing {

inline constexpr char kCaller[] = "caller-7";
inline constexpr char kCid[] = "cid-0001";

class ApiTest : public LogTest {
 public:
  void SetUp() override {
    LogTest::SetUp();
    lines_ = Capture(LS_INFO);
    ASSERT_TRUE(device_.ok());
    SdkSettings& settings = settings_;
    settings.conductor.ntp = false;
    settings.conductor.upnp = false;
    FactoryWorkerSettings lan = FactoryWorkerSettings::ForMode(0);
    lan.bindAddress = "127.0.0.1";
    lan.udpPort = 0;
    lan.broadcastAddress = "127.255.255.255";
    lan.devicePort = device_.port();
    lan.tablePort = device_.port();
    settings.lan = lan;
    Create();
  }
  // Builds the process-wide object afresh over a new FakeConductor, with
  // every address on loopback.
  void Create() {
    api_ = CreateQztApiWith(true, dir_.path(), settings_, FakeDeps(&conductor_));
    impl_ = static_cast<QztApiImpl*>(api_);
    ASSERT_TRUE(Eventually([&] { return !impl_->factoryWorker()->LocalUdpAddress().IsNil(); }));
    api_->SetCallback(&callback_);
  }
  void TearDown() override {
    if (api_ != nullptr) api_->Release();
    LogTest::TearDown();
  }

  void Feed(const std::string& name) {
    msgpack::object_handle handle = Decode(ApiMessage(name));
    impl_->OnMessage(impl_, handle.get());
  }
  void Event(int event, const char* text = nullptr) {
    impl_->OnEvent(impl_, event, text ? std::make_unique<std::string>(text) : nullptr);
  }
  // Connected, logged in as kCaller, with the device list of fixture 1029;
  // everything recorded so far is cleared.
  void LogIn() {
    Event(SERVER_CONNECTED);
    Feed("login_ok");
    Feed("1029");
    Clear();
  }
  void Clear() {
    conductor_->sent.Take();
    conductor_->calls.Take();
    callback_.events.Take();
  }
  // Makes the device socket known under cid through an f_ping_ack.
  void Announce(const std::string& cid) {
    device_.SendTo(Head(0x100E, cid, "m") + Fixed("", 16), impl_->factoryWorker()->LocalUdpAddress());
    ASSERT_TRUE(Eventually([&] { return impl_->factoryWorker()->IsLanOnline(cid); }));
  }
  // Datagrams that reach the device socket within a short wait.
  std::vector<std::string> AtDevice(int firstWaitMs = 2000) {
    std::vector<std::string> out;
    std::string bytes;
    int wait = firstWaitMs;
    while (device_.Receive(&bytes, nullptr, wait)) {
      out.push_back(bytes);
      wait = 100;
    }
    return out;
  }
  bool Logged(const std::string& text) {
    for (const std::string& line : lines_->Lines()) {
      if (line.find(text) != std::string::npos) return true;
    }
    return false;
  }
  std::vector<std::string> SentTexts() {
    std::vector<std::string> out;
    for (const std::string& packed : conductor_->sent.Take()) out.push_back(Text(packed));
    return out;
  }

  rtc::ScopedFakeClock clock_;
  SdkSettings settings_;
  TempDir dir_;
  TestUdpSocket device_{"127.0.0.2", 0};
  RecordingCallback callback_;
  FakeConductor* conductor_ = nullptr;
  QztApi* api_ = nullptr;
  QztApiImpl* impl_ = nullptr;
  std::shared_ptr<CapturedLines> lines_;
};

}  // namespace tavrin::testing
