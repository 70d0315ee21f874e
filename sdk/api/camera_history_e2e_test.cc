// History playback end to end: tavrin_camera (the SDK in the camera role)
// signed in to the stand-in cloud as device "300" with one prepared
// recording; a client-role entry object in this process lists it through the
// cloud, opens a history call, seeks into it and gets its pictures drawn
// into its view; a seek of another caller is dropped, and Release leaves no
// thread behind.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "base/log_test_support.h"
#include "engine/capture_test_pattern.h"
#include "sdk/api/api_test_support.h"
#include "sdk/api/loopback_sdk_settings.h"
#include "sdk/api/qzt_api_e2e_support.h"
#include "sdk/api/qzt_api_impl.h"
#include "sdk/include/qzt_api.h"
#include "sdk/media/recording_render_target.h"
#include "sdk/media/test_pattern_recording.h"
#include "tests/support/call_stand_ins.h"

namespace tavrin::testing {
namespace {

using namespace std::chrono_literals;

constexpr char kCameraCid[] = "300";
constexpr int64_t kStart = 1700100000;
constexpr int kSeconds = 45;
constexpr int kFps = 5;
constexpr int32_t kCallId = 7;

// A finished recording "<kStart>-<kSeconds>.avi" of the test pattern through
// the real encoder, each picture with its Unix second burned in.
constexpr TestPatternRecording kRecording{kStart, kSeconds, kFps, 512, 288};

template <class F>
bool Within(std::chrono::milliseconds limit, F done) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(50ms);
  }
  return true;
}

bool HasEvent(RecordingCallback& callback, const std::string& line) {
  for (const std::string& l : callback.events.Get()) {
    if (l == line) return true;
  }
  return false;
}

TEST(CameraHistoryEndToEnd, ListSeekAndPicturesOfARecordingThroughTheCloud) {
  TempDir dir;
  const std::string records = dir.path() + "/records";
  ASSERT_TRUE(std::filesystem::create_directories(records));
  ASSERT_TRUE(WriteTestPatternRecording(records, kRecording));
  CallStandIns s;
  std::string error;
  ASSERT_TRUE(s.Start(dir.path(), &error)) << error;
  const std::string wav = dir.path() + "/tone.wav";
  ASSERT_EQ(::system(("ffmpeg -loglevel error -f lavfi -i sine=frequency=440:duration=1 -ar 8000 -ac 1 " + wav)
                         .c_str()),
            0);
  StandInProcess camera;
  ASSERT_TRUE(camera.StartProgram(TAVRIN_CAMERA_PROGRAM,
                                  {"--server", "127.0.0.1", "--port", std::to_string(s.cloud.port()), "--cid",
                                   kCameraCid, "--records", records, "--wav", wav, "--work", dir.path()},
                                  &error))
      << error;
  ASSERT_EQ(camera.Field("cid"), kCameraCid);

  // A sanitizer may start a helper thread with the first thread made.
  std::thread([] {}).join();
  const int baseThreads = ThreadCount();
  const SdkSettings settings = LoopbackSdkSettings(0);
  QztApi* api = CreateQztApi(true, dir.path(), settings);
  RecordingCallback callback;
  api->SetCallback(&callback);
  api->Connect("127.0.0.1", s.cloud.port());
  ASSERT_TRUE(Within(10s, [&] { return HasEvent(callback, "OnServerConnected"); }));
  LoginInfo login;
  login.user = "demo@example.com";
  login.password = "tavrin-demo";
  login.version = "1.4.0.7";
  ASSERT_EQ(api->UserLogin(login), QZT_ERROR_NONE);
  ASSERT_TRUE(Within(10s, [&] { return !callback.devices().empty(); }));

  // The list comes from the camera itself (message 14 answered by 15).
  ASSERT_EQ(api->GetVideoList(kCameraCid), QZT_ERROR_NONE);
  const std::string list =
      "OnUpdateHistoryVideoList " + std::to_string(kStart) + "+" + std::to_string(kSeconds);
  EXPECT_TRUE(Within(10s, [&] { return HasEvent(callback, list); })) << ::testing::PrintToString(callback.events.Get());

  ASSERT_EQ(api->ConnectCamera(kCameraCid, false), QZT_ERROR_NONE);
  ASSERT_TRUE(Within(20s, [&] {
    for (const std::string& l : callback.events.Get()) {
      if (l.rfind("OnTransportReady", 0) == 0) return true;
    }
    return false;
  })) << ::testing::PrintToString(callback.events.Get());
  RecordingRenderTarget view;
  ASSERT_EQ(api->StartRenderRemoteView(kCallId, &view), 0);
  ASSERT_EQ(api->PlayVideoByTime(kCameraCid, kStart + 30), QZT_ERROR_NONE);
  // Position reports (code 0) are not passed to the callback: the camera's
  // answer is read where the cloud received it.
  const std::string position = s.cloud.Command("WAIT event=recv id=13 from=300 timeout=10000", 20000);
  EXPECT_NE(position.find("[13,\"300\",\"10001\"," + std::to_string(kStart + 30) + ",0]"), std::string::npos)
      << position;
  // The recording's pictures (512x288; the live camera sends 640x480) are
  // decoded at the client and drawn into its view: the burned-in second is
  // one of the recording's, from the seek on.
  EXPECT_TRUE(Within(20s, [&] { return HasEvent(callback, "OnNotifyResolution 300 512x288"); }))
      << ::testing::PrintToString(callback.events.Get());
  uint32_t shown = 0;
  EXPECT_TRUE(Within(20s, [&] {
    const RecordingRenderTarget::Picture p = view.Last();
    uint32_t ms = 0;
    return p.width == 512 &&
           webrtc::CaptureTestPattern::ReadArgb(p.argb.data(), p.width, p.height, p.width * 4, &shown, &ms) &&
           shown >= kStart + 30;
  })) << "frames drawn: " << view.frames() << ", last second shown: " << shown;
  EXPECT_LE(shown, static_cast<uint32_t>(kStart + kSeconds));

  // Sender reports carry the playback position as their time.
  MediaAgent* media = static_cast<QztApiImpl*>(api)->media();
  uint32_t remoteTime = 0;
  EXPECT_TRUE(Within(20s, [&] {
    remoteTime = media->GetRemoteNtpTime();
    return remoteTime >= kStart + 30;
  })) << remoteTime;
  EXPECT_LE(remoteTime, static_cast<uint32_t>(kStart + kSeconds));

  // A seek of someone else is dropped while this playback runs.
  ASSERT_EQ(s.cloud.Command("SEND to=300 [11,\"10002\",\"300\"," + std::to_string(kStart) + "]").rfind("OK", 0), 0u);
  ASSERT_EQ(api->PlayVideoByTime(kCameraCid, kStart + 31), QZT_ERROR_NONE);
  // Handled in order: the next report is the answer to our own seek.
  const std::string next = s.cloud.Command("WAIT event=recv id=13 from=300 count=2 timeout=10000", 20000);
  EXPECT_NE(next.find(",\"10001\"," + std::to_string(kStart + 31) + ",0]"), std::string::npos) << next;

  api->StopRenderRemoteView(kCallId);
  api->DisconnectCamera(kCameraCid);
  api->Disconnect();
  api->Release();
  // The call and the object are gone: not one of their threads is left.
  EXPECT_EQ(ThreadCount(), baseThreads);
  camera.Stop();
}

}  // namespace
}  // namespace tavrin::testing
