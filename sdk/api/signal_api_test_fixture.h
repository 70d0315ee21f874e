// The entry object over a real MsgpackSignal on the scripted socket and the
// fake clock. The connection's thread wraps the test's own thread: what the
// connection writes later runs when the test pumps that thread.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/thread.h"
#include "sdk/api/api_test_fixture.h"
#include "sdk/net/fake_host_lookup.h"
#include "sdk/signal/fake_signal_socket.h"
#include "sdk/signal/msgpack_signal.h"
#include "sdk/signal/send_rate_ring.h"

namespace tavrin::testing {

class SignalApiTest : public ApiTest {
 public:
  void SetUp() override {
    ApiTest::SetUp();
    ASSERT_TRUE(thread_.WrapCurrent([] {}));
    MakeSignal();
  }
  void TearDown() override {
    ApiTest::TearDown();
    signal_.reset();
    thread_.UnwrapCurrent();
  }
  // A new connection object (none connected yet) for the conductor.
  void MakeSignal() {
    auto sockets = std::make_unique<FakeSocketFactory>();
    sockets_ = sockets.get();
    signal_ = std::make_unique<MsgpackSignal>(0, &thread_, std::move(sockets), std::make_unique<FakeLookupFactory>());
    signal_->EnableObjectLog(false);
    signal_->EnableKeepAlive(false);
    conductor_->signal = signal_.get();
  }
  void Connect() {
    clock_.AdvanceMs(2000);  // earlier sends are out of the window
    signal_->Connect("10.0.0.1", 7000);
    sockets_->last().Accept();
    ASSERT_TRUE(signal_->IsConnected());
  }
  // 200 follow-ups written just now: the next request waits a second.
  void SpendTheWindow() {
    ASSERT_TRUE(signal_->SendBackground(std::vector<std::string>(SendRateRing::kSize, PackMsgHeader(MsgHeader(1058)))));
  }
  // Runs the connection's thread until `done`, within a real-time bound.
  bool PumpUntil(const std::function<bool()>& done) {
    return Eventually([&] {
      thread_.ProcessMessages();
      return done();
    });
  }

  rtc::Thread thread_{"WorkerThread"};
  FakeSocketFactory* sockets_ = nullptr;
  std::unique_ptr<MsgpackSignal> signal_;
};

}  // namespace tavrin::testing
