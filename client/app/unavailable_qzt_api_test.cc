// The stand-in SDK: every operation fails with a log line, a connection
// attempt is reported lost from another thread, nothing after Release.
#include "client/app/unavailable_qzt_api.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "client/common/client_log.h"
#include "client/app/sdk_entry.h"

namespace tavrin {
namespace {

// Guards g_lines, as Record runs on whichever thread logs, which need not be the test's.
std::mutex g_lock;
std::vector<std::string> g_lines;
// A ClientLog sink that keeps only each line's text, already escaped by ClientLog, so the test can
// search it for a refusal message.
void Record(ClientLogSeverity, const char*, const std::string& text) {
  std::lock_guard<std::mutex> lock(g_lock);
  g_lines.push_back(text);
}

class CountingCallback : public QztCallback {
 public:
  void OnServerDisconnected() override {
    ++disconnects;
    // Kept so the test can check that the report did not arrive on the test's own thread.
    thread = std::this_thread::get_id();
  }
  // Atomic because the increments happen on another thread while the test reads the count.
  std::atomic<int> disconnects{0};
  std::thread::id thread;
  // The rest are not expected.
  void OnLocalMessage(const std::string&, uint16_t, const std::string&) override { ++other; }
  void OnLoginResult(int32_t, const std::string&) override { ++other; }
  void OnReprotQztDevices(std::map<std::string, DeviceInfo>, std::list<DevListEntry>) override { ++other; }
  void OnUpdateAccount(AccountInfo) override { ++other; }
  void OnUpdateCameraSettings(CameraSettings) override { ++other; }
  void OnUpdateDoorSensorSettings(DoorSensorSettings) override { ++other; }
  void OnUpdateDevStatus(DeviceStatus) override { ++other; }
  void OnError(int32_t) override { ++other; }
  void OnUpdateHistoryVideoList(std::vector<VideoSegment>) override { ++other; }
  void OnServerConfig(std::string, int32_t) override { ++other; }
  void OnUpdateMessage(std::vector<MessageSummary>) override { ++other; }
  void OnUpdateMessageInfoByCid(const std::string&, const std::vector<PushMessage>&) override { ++other; }
  void OnUpdateSysMessage(const std::vector<PushMessage>&) override { ++other; }
  void OnUpdateHistoryErrorCode(HistoryError) override { ++other; }
  void OnUpdateDelMsg(DelMsgInfo) override { ++other; }
  void OnServerPushMessage(PushMessage) override { ++other; }
  void OnDoorBellCall(DoorBellCallerInfo) override { ++other; }
  void OnUpdateCallerInfos(std::vector<DoorBellCallerInfo>) override { ++other; }
  void OnUpdateDelCallerInfo() override { ++other; }
  void OnOtherClientAnswerCall() override { ++other; }
  void OnMustReLogin() override { ++other; }
  void OnLogoutByServer(int32_t) override { ++other; }
  void OnServerConnected() override { ++other; }
  void OnRecvCall(std::string) override { ++other; }
  void OnRecvDisconnect(PeerCode) override { ++other; }
  void OnTransportReady(int32_t) override { ++other; }
  void OnTransportFailed(PeerCode) override { ++other; }
  void OnNotifyResolution(PeerResolution) override { ++other; }
  void OnNotifyRtcp(RtcpStats) override { ++other; }
  void OnHttpDone(HttpResult) override { ++other; }
  void OnRobotTransmitMsg(RobotMsg) override { ++other; }
  void OnRobotMsgAck(int32_t) override { ++other; }
  void OnBindResult(int32_t) override { ++other; }
  void OnReprotSmsPhone(std::string) override { ++other; }
  void OnSdcardStatus(const std::string&, int32_t, int32_t, int64_t) override { ++other; }
  void OnCheckVersionResult(const VersionInfo*) override { ++other; }
  std::atomic<int> other{0};
};

TEST(UnavailableQztApiTest, RefusesWithALogLineAndReportsTheConnectionLost) {
  // The previous sink is put back at the end of the test so later tests log as before.
  ClientLogSink previous = SetClientLogSink(&Record);
  UnavailableQztApi api;
  CountingCallback callback;
  EXPECT_EQ(api.SetCallback(&callback), QZT_ERROR_NONE);
  LoginInfo login;
  EXPECT_EQ(api.UserLogin(login), QZT_ERROR_NOT_CONNECTED);
  EXPECT_EQ(api.RefreshDevList(), QZT_ERROR_NOT_CONNECTED);
  EXPECT_EQ(api.TakeSnapShot(false), nullptr);
  EXPECT_FALSE(api.IsLanOnline("100"));
  EXPECT_EQ(api.GetSdkVersion(), "");
  // Each accepted Connect is answered by one OnServerDisconnected from another thread: two calls,
  // two reports.
  EXPECT_EQ(api.Connect("127.0.0.1", 443), QZT_ERROR_NONE);
  EXPECT_EQ(api.Connect("127.0.0.1", 443), QZT_ERROR_NONE);
  // The counts below are read after Release; the test expects both reports to have arrived by the
  // time it returns.
  api.Release();
  EXPECT_EQ(callback.disconnects, 2);
  EXPECT_NE(callback.thread, std::this_thread::get_id());
  EXPECT_EQ(callback.other, 0);
  // After Release, Connect is refused and no further disconnect is reported, as the unchanged
  // count below checks.
  EXPECT_EQ(api.Connect("127.0.0.1", 443), QZT_ERROR_NOT_CONNECTED);  // nothing after Release
  EXPECT_EQ(callback.disconnects, 2);
  {
    std::lock_guard<std::mutex> lock(g_lock);
    // Each refused operation logs a line that names it; UserLogin's line is the one checked here.
    EXPECT_NE(std::find(g_lines.begin(), g_lines.end(), "SDK not available: UserLogin"), g_lines.end());
  }
  SetClientLogSink(previous);
}

TEST(UnavailableQztApiTest, TheProgramsSdkIsTheStandIn) {
  QztApiHandle sdk = AcquireSdk(".");
  ASSERT_NE(sdk, nullptr);
  EXPECT_NE(dynamic_cast<UnavailableQztApi*>(sdk.get()), nullptr);
}

}  // namespace
}  // namespace tavrin
