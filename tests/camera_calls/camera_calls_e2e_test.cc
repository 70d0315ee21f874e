// tavrin_camera (the SDK in the camera role, device "300") across calls one
// after another, with the SDK's client role in this process placing them
// through the stand-in cloud and relays:
//   - each call gets the codec it names, and the camera's microphone reaches
//     the client only once the client asks for it (message 9);
//   - a live call after a history call is live: the camera's own pictures,
//     sender reports on today's clock, the codec's picture rate;
//   - the camera's recordings hold as many pictures as their header's rate
//     says over the seconds their names give;
//   - a later call opens on a key picture at once;
//   - after a cloud restart the camera signs in again and takes calls, and
//     after an outage it signs in within 6 s of the cloud's return;
//   - a history call plays every picture in order from the key picture the
//     play request names, reports the position of the picture it sends, and
//     is not recorded;
//   - a camera that ends on its quit line, the end of its input or SIGTERM
//     hangs up its calls within a second, and every camera's recording,
//     one killed outright included, is listed when it runs again;
//   - inside every call checked, pictures never stop for more than 2 s.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <csignal>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "base/log_test_support.h"
#include "demo/live_view_session.h"
#include "engine/audio_wav_file.h"
#include "engine/capture_test_pattern.h"
#include "sdk/api/loopback_sdk_settings.h"
#include "sdk/api/qzt_api_impl.h"
#include "sdk/media/avi_recovery.h"
#include "sdk/media/avi_test_support.h"
#include "sdk/media/media_agent_impl.h"
#include "sdk/media/vie_wrapper.h"
#include "sdk/media/test_pattern_recording.h"
#include "sdk/media/video_file_index.h"
#include "sdk/media/voe_wrapper.h"
#include "tests/support/camera_stand_ins.h"

namespace tavrin::testing {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr char kCameraCid[] = "300";
// Device records the cloud gives: os 16 makes the client name G.729 for the
// call, os 17 PCMU; both set calls up in the second form.
constexpr char kG729Os[] = "16";
constexpr char kPcmuOs[] = "17";
constexpr int kPcmuPayload = 0;
constexpr int kG729Payload = 18;
constexpr int kLiveWidth = 320;  // the camera's codec size; the recording played here is 512 wide
// The longest a call's pictures may stop.
constexpr auto kMaxMediaGap = std::chrono::milliseconds(2000);

template <class F>
bool Within(std::chrono::milliseconds limit, F done) {
  const auto end = Clock::now() + limit;
  while (!done()) {
    if (Clock::now() > end) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

// The camera's millisecond clock as its test pattern burns it into every
// picture (drawn 640 wide; the call may bring it smaller), or nothing.
std::optional<uint32_t> CameraClockMs(const RecordingRenderTarget::Picture& picture) {
  using webrtc::CaptureTestPattern;
  if (picture.width < CaptureTestPattern::kMinWidth / 2 || picture.argb.empty()) return std::nullopt;
  const double scale = picture.width / 640.0;
  const int y = static_cast<int>((CaptureTestPattern::kBlock + CaptureTestPattern::kBlock / 2) * scale);
  if (y >= picture.height) return std::nullopt;
  uint32_t value = 0;
  for (int bit = 0; bit < CaptureTestPattern::kBits; ++bit) {
    const int x = static_cast<int>((bit * CaptureTestPattern::kBlock + CaptureTestPattern::kBlock / 2) * scale);
    const uint8_t green = picture.argb[(static_cast<size_t>(y) * static_cast<size_t>(picture.width) + x) * 4 + 1];
    if (green > 128) value |= 1u << (CaptureTestPattern::kBits - 1 - bit);
  }
  return value;
}

// The milliseconds since its start that a played recording burns into its
// pictures (drawn at the size they arrive in), or nothing.
std::optional<uint32_t> RecordingMs(const RecordingRenderTarget::Picture& picture) {
  uint32_t counter = 0, ms = 0;
  if (picture.argb.empty() ||
      !webrtc::CaptureTestPattern::ReadArgb(picture.argb.data(), picture.width, picture.height, picture.width * 4,
                                            &counter, &ms))
    return std::nullopt;
  return ms;
}

class CameraCallsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string tone = dir_.path() + "/tone.wav";
    std::vector<int16_t> samples(8000);
    for (size_t i = 0; i < samples.size(); ++i)
      samples[i] = static_cast<int16_t>(8000 * std::sin(2 * M_PI * 440 * static_cast<double>(i) / 8000));
    ASSERT_TRUE(webrtc::WriteWavFile(tone, samples));
    std::string error;
    ASSERT_TRUE(s_.Start(dir_.path(), TAVRIN_CAMERA_PROGRAM, {{kCameraCid, tone, ""}}, &error)) << error;
    records_ = dir_.path() + "/camera-" + kCameraCid + "/records";
  }

  void SignIn() {
    const std::string work = dir_.path() + "/client";
    std::filesystem::create_directories(work);
    session_ = std::make_unique<LiveViewSession>(work, LoopbackSdkSettings(0));
    std::string error;
    ASSERT_TRUE(session_->SignIn("127.0.0.1", s_.cloud.port(), "demo@example.com", "tavrin-demo", &error)) << error;
  }

  void SetCameraOs(const char* os) {
    ASSERT_EQ(s_.cloud.Command(std::string("DEVICE cid=") + kCameraCid + " os=" + os), "OK");
    const int lists = session_->deviceLists();
    session_->api()->RefreshDevList();
    ASSERT_TRUE(session_->WaitDeviceLists(lists + 1, 10000));
  }

  // A call whose first picture has arrived.
  void Open(bool realtime = true) {
    std::string error;
    const int64_t frames = session_->target().frames();
    ASSERT_TRUE(session_->Open(kCameraCid, false, &error, realtime)) << error;
    if (realtime) {
      ASSERT_TRUE(session_->target().WaitForFrames(frames + 1, 10s));
      WatchMediaGaps();
    }
  }
  // From now until the hang-up, pictures stopping for longer than
  // kMaxMediaGap fail the call.
  void WatchMediaGaps() {
    session_->target().WatchGaps();
    gapsWatched_ = true;
  }

  // Hangs up and waits until the camera has heard it.
  void HangUp() {
    if (gapsWatched_) {
      const auto gap = session_->target().LongestGap();
      EXPECT_LE(gap, kMaxMediaGap) << "the call's pictures stopped for " << gap.count() << " ms";
      gapsWatched_ = false;
    }
    ASSERT_EQ(s_.cloud.Command("CLEAR"), "OK");
    session_->Close(kCameraCid);
    ASSERT_EQ(s_.cloud.Command("WAIT event=recv id=7 timeout=10000", 20000).rfind("OK", 0), 0u);
    std::this_thread::sleep_for(500ms);
  }

  MediaAgentImpl* ClientMedia() {
    return static_cast<MediaAgentImpl*>(static_cast<QztApiImpl*>(session_->api())->media());
  }
  uint64_t VoicePacketsIn() {
    VoiceStatsView stats;
    return VoE_GetChannelStatistics(ClientMedia()->audioChannel(), &stats) == 0 ? stats.packetsReceived : 0;
  }
  int VoicePayloadType() {
    webrtc::CodecInst codec;
    return VoE_GetRecCodec(ClientMedia()->audioChannel(), &codec) == 0 ? codec.pltype : -1;
  }
  // Plays what arrives, then asks the camera for its microphone.
  void AskForTheMicrophone() {
    session_->api()->SetAudio(true, false, true);
    session_->api()->SetAudio(false, true, false);
  }

  TempDir dir_;
  CameraStandIns s_;
  std::string records_;
  std::unique_ptr<LiveViewSession> session_;
  bool gapsWatched_ = false;
};

TEST_F(CameraCallsTest, EachCallCarriesTheCodecItNamesAndVoiceOnlyOnceAskedFor) {
  SignIn();
  SetCameraOs(kG729Os);
  Open();
  AskForTheMicrophone();
  EXPECT_TRUE(Within(10s, [&] { return VoicePayloadType() == kG729Payload; })) << VoicePayloadType();
  HangUp();

  SetCameraOs(kPcmuOs);
  Open();
  session_->api()->SetAudio(true, false, true);
  // A second and a half of the camera's pictures arrive, and no voice with them.
  ASSERT_TRUE(session_->target().WaitForFrames(session_->target().frames() + 15, 20s));
  EXPECT_EQ(VoicePacketsIn(), 0u) << "the camera's microphone came before the client asked for it";
  AskForTheMicrophone();
  EXPECT_TRUE(Within(10s, [&] { return VoicePayloadType() == kPcmuPayload; })) << VoicePayloadType();
  HangUp();
}

TEST_F(CameraCallsTest, ALiveCallAfterAHistoryCallIsLiveAndRecordingsRunOnRealTime) {
  const TestPatternRecording prepared{1700100000, 45, 5, 512, 288};
  ASSERT_TRUE(WriteTestPatternRecording(records_, prepared));
  SignIn();
  Open(false);
  ASSERT_EQ(session_->api()->PlayVideoByTime(kCameraCid, static_cast<int32_t>(prepared.start + 5)), QZT_ERROR_NONE);
  ASSERT_TRUE(Within(20s, [&] { return session_->target().Last().width == prepared.width; }));
  HangUp();

  const int64_t framesBeforeLive = session_->target().frames();
  Open();
  ASSERT_TRUE(Within(10s, [&] { return session_->target().Last().width == kLiveWidth; }))
      << "live call shows " << session_->target().Last().width << " wide pictures";
  uint32_t reportTime = 0;
  ASSERT_TRUE(Within(10s, [&] { return (reportTime = ClientMedia()->GetRemoteNtpTime()) != 0; }));
  EXPECT_LE(std::abs(static_cast<int64_t>(reportTime) - static_cast<int64_t>(std::time(nullptr))), 5)
      << "sender reports carry " << reportTime;
  // The codec's rate is 10 a second of the camera's clock, read from the
  // clock burned into each picture: the usual gap between two pictures is
  // the codec's 100 ms (a recording's 200 ms, or a capture's 33 ms, if the
  // call took those), and there are never more than 10 a second. A busy
  // machine may capture fewer now and then (a longer gap here and there),
  // or delay and bunch what arrives here, but moves neither figure.
  std::mutex lock;
  std::vector<uint32_t> clocks;  // ms of the camera's clock, as drawn
  session_->target().SetPictureObserver([&](const RecordingRenderTarget::Picture& picture) {
    if (picture.width != kLiveWidth) return;
    if (const std::optional<uint32_t> ms = CameraClockMs(picture)) {
      std::lock_guard<std::mutex> hold(lock);
      clocks.push_back(*ms);
    }
  });
  const auto span = [&]() -> uint32_t {
    std::lock_guard<std::mutex> hold(lock);
    return clocks.size() < 2 ? 0 : clocks.back() - clocks.front();
  };
  ASSERT_TRUE(Within(30s, [&] { return span() >= 4000; })) << "the pictures' clock moved " << span() << " ms";
  session_->target().SetPictureObserver(nullptr);
  {
    std::lock_guard<std::mutex> hold(lock);
    const double rate = static_cast<double>(clocks.size() - 1) * 1000.0 / (clocks.back() - clocks.front());
    EXPECT_LE(rate, 11.5) << clocks.size() << " pictures over " << clocks.back() - clocks.front()
                          << " ms of the camera's clock";
    std::vector<uint32_t> gaps;
    for (size_t i = 1; i < clocks.size(); ++i) gaps.push_back(clocks[i] - clocks[i - 1]);
    std::sort(gaps.begin(), gaps.end());
    const uint32_t usualGap = gaps[gaps.size() / 2];
    EXPECT_GE(usualGap, 80u) << ::testing::PrintToString(gaps);
    EXPECT_LE(usualGap, 150u) << ::testing::PrintToString(gaps);
  }
  std::this_thread::sleep_for(3s);  // recordings under 5 s are not kept
  HangUp();
  const int64_t liveFrames = session_->target().frames() - framesBeforeLive;
  session_.reset();

  // The live call's recording holds what the codec sent during the call:
  // the pictures drawn here, give or take those in flight at either end
  // (however fast the machine captured them), and its name gives the
  // seconds they play at its header's rate (whole seconds: the span may be
  // up to one more).
  int checked = 0;
  for (const std::string& name : FilesIn(records_)) {
    if (name == TestPatternRecordingName(prepared) || name.size() < 4 || name.substr(name.size() - 4) != ".avi")
      continue;
    const int seconds = std::atoi(name.substr(name.find('-') + 1).c_str());
    if (seconds < 5) continue;
    std::ifstream in(records_ + "/" + name, std::ios::binary);
    const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_GT(bytes.size(), 64u) << name;
    ASSERT_EQ(FourCCAt(bytes, 24), "avih") << name;
    const double headerRate = 1e6 / Le32(bytes, 32);
    const int pictures = VideoChunksCount(records_ + "/" + name);
    EXPECT_GE(pictures, 0.9 * static_cast<double>(liveFrames) - 3) << name << ": " << liveFrames << " drawn";
    EXPECT_LE(pictures, 1.1 * static_cast<double>(liveFrames) + 3) << name << ": " << liveFrames << " drawn";
    EXPECT_GE(pictures, 0.9 * headerRate * seconds - 5) << name;
    EXPECT_LE(pictures, 1.1 * headerRate * (seconds + 1)) << name;
    ++checked;
  }
  EXPECT_GE(checked, 1) << ::testing::PrintToString(FilesIn(records_));
}

TEST_F(CameraCallsTest, ALaterCallOpensOnAKeyPictureAtOnce) {
  // Nothing is drawn before a key picture. The camera starts its encoder
  // afresh for each call, so every call, the later ones as much as the
  // first, opens on the first picture the camera sends, a key picture: the
  // client passes over none of the pictures it receives. A camera that kept
  // its encoder from the call before sent a later call pictures predicted
  // from a key picture the client never saw, each passed over until the
  // encoder's next key picture. Read from the pictures' RTP time stamps, so
  // the machine's speed moves neither figure; and nothing of an earlier call
  // can arrive first, as each call has a transport and a receive channel of
  // its own. Each call is held past the encoder's 2.5 s gap between
  // requested key pictures.
  SignIn();
  for (int call = 1; call <= 3; ++call) {
    Open();
    webrtc::VideoChannelStats stats;
    ASSERT_TRUE(Within(10s, [&] {
      return ViE_GetChannelStatistics(ClientMedia()->videoChannel(), &stats) == 0 && stats.firstDecodedWaitMs >= 0;
    })) << "call " << call << ": no statistics of a decoded picture";
    EXPECT_EQ(stats.picturesBeforeFirstDecoded, 0u)
        << "call " << call << ": the first picture decoded came " << stats.firstDecodedWaitMs
        << " ms of the camera's clock after the first received";
    EXPECT_EQ(stats.firstDecodedWaitMs, 0) << "call " << call;
    std::this_thread::sleep_for(2500ms);
    HangUp();
  }
}

TEST_F(CameraCallsTest, TheCameraSignsInAgainAfterACloudRestartAndTakesCalls) {
  std::string error;
  ASSERT_TRUE(s_.cloud.Restart(&error)) << error;
  EXPECT_EQ(s_.cloud.Command("WAIT event=recv id=100 timeout=20000", 30000).rfind("OK", 0), 0u);
  SignIn();
  Open();
  HangUp();
}

// A history call from the recording's start and one from 7 s in: every
// picture arrives in order from the key picture the request names (the
// first at or after the offset: 100 at 10 pictures a second with one key
// picture in 50), although the call's start asks the camera for a key
// picture; the camera's sender reports carry the second of the picture
// sent. Neither call leaves a recording of its own.
TEST_F(CameraCallsTest, HistoryCallsPlayEveryPictureFromTheKeyPictureAskedForAndAreNotRecorded) {
  const TestPatternRecording prepared{1700200000, 20, 10, 512, 288};
  ASSERT_TRUE(WriteTestPatternRecording(records_, prepared));
  SignIn();
  struct Case {
    int offset;
    uint32_t firstPicture;
  } cases[] = {{0, 0}, {7, 100}};
  constexpr size_t kPictures = 60;
  for (const Case& c : cases) {
    std::mutex lock;
    std::vector<uint32_t> pictures;  // burned-in ms since the recording's start, as drawn
    session_->target().SetPictureObserver([&](const RecordingRenderTarget::Picture& picture) {
      if (picture.width != prepared.width) return;
      const std::optional<uint32_t> ms = RecordingMs(picture);
      std::lock_guard<std::mutex> hold(lock);
      pictures.push_back(ms.value_or(UINT32_MAX));
    });
    const auto count = [&] {
      std::lock_guard<std::mutex> hold(lock);
      return pictures.size();
    };
    Open(false);
    ASSERT_EQ(session_->api()->PlayVideoByTime(kCameraCid, static_cast<int32_t>(prepared.start + c.offset)),
              QZT_ERROR_NONE);
    ASSERT_TRUE(Within(20s, [&] { return count() > 0; })) << "offset " << c.offset;
    WatchMediaGaps();
    // (report, second of the picture shown) once the reports had a second
    // to follow the playback: whole seconds, sent once a second.
    struct Position {
      int64_t report;
      uint32_t shownMs;  // of the recording
      Clock::time_point at;
    };
    std::vector<Position> positions;
    ASSERT_TRUE(Within(30s, [&] {
      const std::optional<uint32_t> ms = RecordingMs(session_->target().Last());
      const uint32_t report = ClientMedia()->GetRemoteNtpTime();
      if (ms && count() > 15) positions.push_back({report, *ms, Clock::now()});
      return count() >= kPictures;
    })) << "offset " << c.offset << ": " << count() << " pictures";
    HangUp();
    session_->target().SetPictureObserver(nullptr);

    std::lock_guard<std::mutex> hold(lock);
    std::vector<uint32_t> numbers;
    for (uint32_t ms : pictures) numbers.push_back(ms == UINT32_MAX ? ms : ms / 100);
    std::vector<uint32_t> expected(numbers.size());
    for (size_t i = 0; i < expected.size(); ++i) expected[i] = c.firstPicture + static_cast<uint32_t>(i);
    EXPECT_EQ(numbers, expected) << "offset " << c.offset;
    ASSERT_FALSE(positions.empty());
    // The report is of the picture being sent; a busy machine draws it
    // later. How far the drawing lagged at each sample, against the
    // sample where it lagged least (wall time minus the recording's time),
    // moves the picture being sent that much past the one shown.
    const auto lagMs = [&](const Position& p) {
      return std::chrono::duration_cast<std::chrono::milliseconds>(p.at - positions.front().at).count() -
             static_cast<int64_t>(p.shownMs);
    };
    int64_t leastLagMs = lagMs(positions.front());
    for (const Position& p : positions) leastLagMs = std::min(leastLagMs, lagMs(p));
    for (const Position& p : positions) {
      const int64_t shown = prepared.start + p.shownMs / 1000;
      const int64_t sent = prepared.start + (p.shownMs + lagMs(p) - leastLagMs) / 1000;
      EXPECT_LE(p.report - sent, 1) << "offset " << c.offset << ": reported " << p.report << " for " << shown
                                    << " shown, about " << sent << " sent";
      EXPECT_GE(p.report - shown, -2) << "offset " << c.offset << ": reported " << p.report << " for " << shown;
    }
  }
  EXPECT_EQ(FilesIn(records_), std::vector<std::string>{TestPatternRecordingName(prepared)});
}

// The cloud away for 3, 8 and 12 s: the camera, trying again 5 s after
// every refused attempt, signs in within 6 s of the cloud's return (the
// cloud's records count from its start).
TEST_F(CameraCallsTest, TheCameraSignsInWithinSixSecondsOfTheCloudsReturn) {
  for (int outage : {3, 8, 12}) {
    std::string error;
    ASSERT_TRUE(s_.cloud.Restart(&error, outage * 1000)) << error;
    const std::string login = s_.cloud.Command("WAIT event=recv id=100 timeout=30000", 40000);
    ASSERT_EQ(login.rfind("OK", 0), 0u) << "outage " << outage << " s: " << login;
    const size_t at = login.find("\"t_ms\":");
    ASSERT_NE(at, std::string::npos) << login;
    EXPECT_LE(std::atoi(login.c_str() + at + 7), 6000) << "outage " << outage << " s: " << login;
  }
  SignIn();
  Open();
  HangUp();
}

// A camera that ends on its quit line, at the end of its input or on
// SIGTERM hangs its calls up first, so that the client hears of it at once
// rather than from its own silence limit, and finishes the call's
// recording, which it lists when it runs again. One killed outright leaves
// the recording under its working name; started again, it finishes it from
// the pictures it holds, names it by their length and plays it to a
// history call.
TEST_F(CameraCallsTest, ACameraThatEndsHangsUpItsCallsAndItsRecordingIsListedAfterARestart) {
  enum class End { kQuitLine, kEndOfInput, kSigterm, kSigkill };
  const struct {
    const char* what;
    End end;
  } cases[] = {
      {"quit line", End::kQuitLine},
      {"end of input", End::kEndOfInput},
      {"SIGTERM", End::kSigterm},
      {"SIGKILL", End::kSigkill},
  };
  SignIn();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove_all(records_);
    std::filesystem::create_directories(records_);
    Open();
    ASSERT_TRUE(session_->target().WaitForFrames(session_->target().frames() + 10, 20s));
    gapsWatched_ = false;  // the camera's end stops the pictures
    ASSERT_EQ(s_.cloud.Command("CLEAR"), "OK");
    StandInProcess& camera = s_.Camera(0);
    switch (c.end) {
      case End::kQuitLine:
        ASSERT_TRUE(camera.Send("quit"));
        break;
      case End::kEndOfInput:
        camera.CloseInput();
        break;
      case End::kSigterm:
        ASSERT_TRUE(camera.Signal(SIGTERM));
        break;
      case End::kSigkill:
        ASSERT_TRUE(camera.Signal(SIGKILL));
        break;
    }
    if (c.end != End::kSigkill) {
      const std::string hangUp =
          s_.cloud.Command(std::string("WAIT event=recv id=7 from=") + kCameraCid + " timeout=1000", 10000);
      ASSERT_EQ(hangUp.rfind("OK", 0), 0u) << "no hang-up within a second: " << hangUp;
      EXPECT_NE(hangUp.find("relayed"), std::string::npos) << hangUp;
    }
    session_->Close(kCameraCid);
    const int status = camera.WaitForExit(20000);
    if (c.end == End::kSigkill) {
      ASSERT_TRUE(WIFSIGNALED(status)) << status;
      const std::vector<std::string> left = FilesIn(records_);
      ASSERT_EQ(left.size(), 1u) << ::testing::PrintToString(left);
      EXPECT_TRUE(IsWorkingRecordingName(left[0])) << left[0] << ": a killed camera finished its recording?";
    } else {
      ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
    }
    const std::vector<std::string> beforeRestart = FilesIn(records_);
    std::string error;
    ASSERT_TRUE(s_.RestartCamera(0, &error)) << error;

    // One recording, listed, named by the seconds its pictures play at its
    // header's rate.
    const std::vector<std::string> files = FilesIn(records_);
    ASSERT_EQ(files.size(), 1u) << ::testing::PrintToString(files);
    if (c.end != End::kSigkill) EXPECT_EQ(files, beforeRestart) << "a finished recording was renamed";
    int32_t start = 0, seconds = 0;
    ASSERT_TRUE(VideoFileIndex::ParseName(files[0], &start, &seconds)) << files[0];
    std::vector<std::pair<int32_t, int32_t>> listed;
    ASSERT_EQ(VideoFileIndex(records_).GetVideoList(&listed), 0);
    EXPECT_EQ(listed, (std::vector<std::pair<int32_t, int32_t>>{{start, seconds}}));
    const std::string path = records_ + "/" + files[0];
    std::ifstream in(path, std::ios::binary);
    const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_GT(bytes.size(), 64u);
    const int pictures = VideoChunksCount(path);
    EXPECT_GE(pictures, 5);
    const double playSeconds = pictures * Le32(bytes, 32) / 1e6;
    EXPECT_EQ(seconds, std::max(1L, std::lround(playSeconds))) << pictures << " pictures";

    if (c.end == End::kSigkill) {
      // A history request for its time finds it and plays it.
      Open(false);
      ASSERT_EQ(session_->api()->PlayVideoByTime(kCameraCid, start), QZT_ERROR_NONE);
      EXPECT_TRUE(Within(20s, [&] { return session_->target().Last().width == kLiveWidth; }))
          << "the history call shows " << session_->target().Last().width << " wide pictures";
      HangUp();
    }
  }
}

}  // namespace
}  // namespace tavrin::testing
