// The entry object end to end: CreateQztApi over the real conductor, media
// agent and LAN worker, signed in to the stand-in cloud on loopback; the
// device list, a doorbell push and a forced logout reach the callback, a
// live view of a simulated device renders pictures on the peer-to-peer road
// and on the LAN road, and Release leaves no thread behind so that the
// process-wide object can be made again.
#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "base/log_test_support.h"
#include "sdk/api/qzt_api_e2e_support.h"
#include "sdk/lan/lan_test_util.h"
#include "sdk/media/recording_render_target.h"
#include "tests/support/call_stand_ins.h"

namespace tavrin::testing {
namespace {

class QztApiE2eTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    ASSERT_TRUE(s_.Start(dir_.path(), &error)) << error;
    // A sanitizer may start a helper thread of its own with the first
    // thread the process makes: that one is part of the baseline.
    std::thread([] {}).join();
    baseThreads_ = ThreadCount();
  }
  void TearDown() override {
    if (api_ != nullptr) api_->Release();
  }

  // Creates the object and signs in as the sample account; the device list
  // has arrived when this returns.
  void SignIn(uint16_t lanDevicePort) {
    api_ = CreateQztApi(true, dir_.path(), LoopbackSdkSettings(lanDevicePort));
    ASSERT_NE(api_, nullptr);
    EXPECT_EQ(api_->SetCallback(&callback_), 0);
    EXPECT_EQ(api_->EnableLog(true), 0);
    ASSERT_EQ(api_->Connect("127.0.0.1", s_.cloud.port()), 0);
    ASSERT_NE(WaitLine(callback_, "OnServerConnected"), "");
    EXPECT_EQ(api_->CheckVersion("1.4.0.7", ""), 0);
    LoginInfo info;
    info.user = "demo@example.com";
    info.password = "tavrin-demo";
    info.version = "1.4.0.7";
    ASSERT_EQ(api_->UserLogin(info), 0);
    EXPECT_EQ(WaitLine(callback_, "OnLoginResult"), "OnLoginResult 0 '10001'");
    const std::string devices = WaitLine(callback_, "OnReprotQztDevices");
    EXPECT_EQ(devices.rfind("OnReprotQztDevices 100 200 300 |", 0), 0u) << devices;
  }
  // A UDP port nobody reads: the LAN worker then finds no device there.
  uint16_t QuietPort() { return quiet_.port(); }

  TempDir dir_;
  CallStandIns s_;
  TestUdpSocket quiet_{"127.0.0.1", 0};
  RecordingCallback callback_;
  QztApi* api_ = nullptr;
  int baseThreads_ = 0;
};

TEST_F(QztApiE2eTest, SignsInTakesPushesAndRendersALiveView) {
  SignIn(QuietPort());
  // The version check went out (the sample answers that none is newer).
  EXPECT_EQ(s_.cloud.Command("WAIT event=recv id=106 timeout=10000").rfind("OK", 0), 0u);

  // Pushes from the cloud reach the client's callback.
  ASSERT_EQ(s_.cloud.Command("PUSH doorbell cid=100 time=1700000500").rfind("OK", 0), 0u);
  EXPECT_EQ(WaitLine(callback_, "OnDoorBellCall").rfind("OnDoorBellCall 100 1700000500", 0), 0u);

  // Live view over the peer-to-peer road: the simulated device answers, and
  // its H.264 fixture is decoded into the render target.
  RecordingRenderTarget target;
  ASSERT_EQ(api_->ConnectCamera("100", true), 0);
  ASSERT_EQ(WaitLine(callback_, "OnTransportReady"), "OnTransportReady " + std::to_string(kTransportReadyCode));
  EXPECT_TRUE(api_->IsInCall());
  EXPECT_EQ(api_->StartRenderRemoteView(1, &target), 0);
  ASSERT_TRUE(s_.DeviceSaw("event=answered cid=100"));
  const std::string sent = s_.Device("MEDIA cid=100 count=120 kind=1");
  ASSERT_NE(sent.find("\"sent\":120"), std::string::npos) << sent;
  ASSERT_TRUE(target.WaitForFrames(5, std::chrono::seconds(15))) << target.frames();
  const RecordingRenderTarget::Picture picture = target.Last();
  EXPECT_EQ(picture.width, 160);
  EXPECT_EQ(picture.height, 120);
  EXPECT_NE(WaitLine(callback_, "OnNotifyResolution"), "");
  EXPECT_EQ(api_->StopRenderRemoteView(1), 0);
  EXPECT_EQ(api_->DisconnectCamera("100"), 0);
  EXPECT_TRUE(s_.DeviceSaw("event=disconnected cid=100"));
  EXPECT_FALSE(api_->IsInCall());

  // A message that does not convert is dropped where the connection reads
  // it, with the message in the line; the connection goes on.
  auto errors = std::make_shared<CapturedLines>();
  LogMessage::AddSink(std::make_unique<CaptureSink>(errors), LS_ERROR);
  ASSERT_EQ(s_.cloud.Command("SEND [1025, \"\", \"\", \"not-a-number\"]").rfind("OK", 0), 0u);
  ASSERT_EQ(s_.cloud.Command("PUSH doorbell cid=100 time=1700000600").rfind("OK", 0), 0u);
  EXPECT_EQ(WaitLine(callback_, "OnDoorBellCall 100 1700000600").rfind("OnDoorBellCall", 0), 0u);
  bool signalLine = false, dispatcherLine = false;
  for (const std::string& line : errors->Lines()) {
    signalLine |= line.find("MsgpackSignal|msgpack unpack failed:[1025, \"\", \"\", \"not-a-number\"]") !=
                  std::string::npos;
    dispatcherLine |= line.find("QZTAPI|msg 1025") != std::string::npos;
  }
  EXPECT_TRUE(signalLine);
  EXPECT_FALSE(dispatcherLine);

  // A forced logout from the cloud.
  ASSERT_EQ(s_.cloud.Command("PUSH logout reason=200").rfind("OK", 0), 0u);
  EXPECT_EQ(WaitLine(callback_, "OnLogoutByServer"), "OnLogoutByServer " + std::to_string(kLogoutReason200));

  api_->Release();
  api_ = nullptr;
  EXPECT_EQ(ThreadCount(), baseThreads_);
}

// The LAN worker looks for devices where the simulated ones answer: a live
// view then asks the device itself to play (f_play) instead of calling it
// through the cloud, and its clip is decoded into the render target.
TEST_F(QztApiE2eTest, LiveViewOfALanOnlineDeviceRendersTheDirectStream) {
  SignIn(static_cast<uint16_t>(std::stoi(s_.device.Field("lan"))));
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
  while (!api_->IsLanOnline("100") && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ASSERT_TRUE(api_->IsLanOnline("100"));

  RecordingRenderTarget target;
  ASSERT_EQ(api_->ConnectCamera("100", true), 0);
  EXPECT_EQ(api_->StartRenderRemoteView(1, &target), 0);
  ASSERT_TRUE(s_.DeviceSaw("event=media_start device=100"));
  ASSERT_TRUE(target.WaitForFrames(5, std::chrono::seconds(15))) << target.frames();
  const RecordingRenderTarget::Picture picture = target.Last();
  EXPECT_EQ(picture.width, 160);
  EXPECT_EQ(picture.height, 120);
  // No call went through the cloud: the device answered none.
  EXPECT_EQ(s_.Device("EVENTS event=answered"), "OK []");

  EXPECT_EQ(api_->StopRenderRemoteView(1), 0);
  EXPECT_EQ(api_->DisconnectCamera("100"), 0);
  EXPECT_TRUE(s_.DeviceSaw("event=media_stop device=100"));
  api_->Release();
  api_ = nullptr;
  EXPECT_EQ(ThreadCount(), baseThreads_);
}

TEST_F(QztApiE2eTest, ReleasedObjectCanBeMadeAgainAndSignsInAgain) {
  SignIn(QuietPort());
  QztApi* first = api_;
  api_->Release();
  api_ = nullptr;
  EXPECT_EQ(ThreadCount(), baseThreads_);
  // The cloud saw the first connection go.
  EXPECT_EQ(s_.cloud.Command("WAIT event=close timeout=10000").rfind("OK", 0), 0u);

  callback_.events.Take();
  SignIn(QuietPort());
  EXPECT_EQ(CreateQztApi(true, dir_.path(), LoopbackSdkSettings(QuietPort())), api_)
      << "one object per process while it lives";
  (void)first;
  api_->Release();
  api_ = nullptr;
  EXPECT_EQ(ThreadCount(), baseThreads_);
}

}  // namespace
}  // namespace tavrin::testing
