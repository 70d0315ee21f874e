// History playback end to end: tavrin_camera (the SDK in the camera role)
// signed in to the stand-in cloud as device "300" with one prepared
// recording; a client-role entry object in this process lists it through the
// cloud, opens a history call, seeks into it and gets its pictures; a seek
// of another caller is dropped.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "base/log_test_support.h"
#include "sdk/api/api_test_support.h"
#include "sdk/api/qzt_api_impl.h"
#include "sdk/include/qzt_api.h"
#include "sdk/media/avi_test_support.h"
#include "sdk/media/avi_writer.h"
#include "tests/support/call_stand_ins.h"

namespace tavrin::testing {
namespace {

using namespace std::chrono_literals;

constexpr char kCameraCid[] = "300";
constexpr int64_t kStart = 1700100000;
constexpr int kSeconds = 45;
constexpr int kFps = 5;

// A finished recording "<kStart>-<kSeconds>.avi" of real encoder output.
void MakeRecording(const std::string& dir) {
  FakeAviWallClock wall(kStart);
  AVIWriter writer(false, true, &wall);
  writer.SetFinalNames(AVIWriter::FinalNames::kUnixStartAndSeconds);
  ASSERT_EQ(writer.Start(dir, 3600, 160, 120, kFps, 300), 0);
  const auto pictures = EncodePictures(160, 120, kSeconds * kFps);
  for (size_t i = 0; i < pictures.size(); ++i) {
    wall.Set(kStart + static_cast<int64_t>(i) / kFps);
    for (const NalUnit& unit : pictures[i]) writer.WriteVideo(unit.data(), static_cast<int>(unit.size()), 0);
  }
  wall.Set(kStart + kSeconds);
  ASSERT_EQ(writer.Stop(kStart + kSeconds), 0);
}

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
  MakeRecording(records);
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

  SdkSettings settings;
  settings.conductor.ntp = false;
  settings.conductor.upnp = false;
  settings.conductor.media.soundDevice = "null";
  FactoryWorkerSettings lan = FactoryWorkerSettings::ForMode(0);
  lan.bindAddress = "127.0.0.1";
  lan.udpPort = 0;
  lan.broadcastAddress = "127.255.255.255";
  settings.lan = lan;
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
  ASSERT_EQ(api->PlayVideoByTime(kCameraCid, kStart + 30), QZT_ERROR_NONE);
  // Position reports (code 0) are not passed to the callback: the camera's
  // answer is read where the cloud received it.
  const std::string position = s.cloud.Command("WAIT event=recv id=13 from=300 timeout=10000", 20000);
  EXPECT_NE(position.find("[13,\"300\",\"10001\"," + std::to_string(kStart + 30) + ",0]"), std::string::npos)
      << position;
  // The recording's pictures (160x120; the live camera sends 640x480) are
  // decoded at the client.
  EXPECT_TRUE(Within(20s, [&] { return HasEvent(callback, "OnNotifyResolution 300 160x120"); }))
      << ::testing::PrintToString(callback.events.Get());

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

  api->DisconnectCamera(kCameraCid);
  api->Disconnect();
  api->Release();
  camera.Stop();
}

}  // namespace
}  // namespace tavrin::testing
