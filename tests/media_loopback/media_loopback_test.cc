// A call's media end to end between two processes on 127.0.0.1: this test
// is the client (it renders the remote picture into the Qt video widget,
// offscreen, and sends its own silent microphone), the helper process sends
// the test-pattern camera and a WAV file microphone. The picture the widget
// shows, the snapshot and both audio directions are checked, and the RTCP
// statistics that reach the observer.
#include <QApplication>
#include <QImage>

#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/thread.h"
#include "client/common/video_render_widget.h"
#include "engine/audio_wav_file.h"
#include "engine/capture_test_pattern.h"
#include "sdk/media/media_agent.h"
#include "tests/media_loopback/media_datagram_link.h"
#include "tests/support/stand_in_process.h"

namespace tavrin {
namespace {

using namespace std::chrono_literals;

std::map<std::string, long long> ParseStats(const std::string& line) {
  std::map<std::string, long long> fields;
  std::istringstream words(line);
  std::string word;
  while (words >> word) {
    const size_t eq = word.find('=');
    if (eq != std::string::npos) fields[word.substr(0, eq)] = std::atoll(word.c_str() + eq + 1);
  }
  return fields;
}

// Pumps Qt events until `done` holds; false after 30 s (a guard against a
// hang, not a timing requirement).
template <class F>
bool PumpUntil(F done) {
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    QApplication::processEvents(QEventLoop::AllEvents, 20);
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

class MediaLoopbackTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    static int argc = 1;
    static char name[] = "media_loopback_test";
    static char* argv[] = {name, nullptr};
    if (QApplication::instance() == nullptr) app_ = new QApplication(argc, argv);
  }

  void SetUp() override {
    char dir[] = "/tmp/media_loopbackXXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    dir_ = dir;
    // One second of a 440 Hz tone for the sender's microphone.
    webrtc::WavWriter wav;
    ASSERT_TRUE(wav.Open(dir_ + "/mic.wav", 8000));
    std::vector<int16_t> tone(8000);
    for (size_t i = 0; i < tone.size(); ++i)
      tone[i] = static_cast<int16_t>(8000 * std::sin(2 * M_PI * 440 * static_cast<double>(i) / 8000));
    wav.Write(tone.data(), tone.size());
    wav.Close();
    ASSERT_TRUE(worker_.Start());
  }

  void TearDown() override {
    worker_.Stop();
    std::string command = "rm -rf " + dir_;
    (void)std::system(command.c_str());
  }

  static std::string SenderPath() {
    char self[4096];
    const ssize_t n = readlink("/proc/self/exe", self, sizeof(self) - 1);
    if (n <= 0) return {};
    self[n] = '\0';
    std::string path(self);
    return path.substr(0, path.rfind('/') + 1) + "media_loopback_sender";
  }

  static inline QApplication* app_ = nullptr;
  std::string dir_;
  rtc::Thread worker_{"WorkerThread"};
};

TEST_F(MediaLoopbackTest, PictureAndSoundFlowBothWays) {
  testing::MediaDatagramLink link(&worker_, 0x4002);
  ASSERT_TRUE(link.ok());
  testing::StandInProcess sender;
  std::string error;
  ASSERT_TRUE(sender.StartProgram(SenderPath(), {std::to_string(link.port()), dir_ + "/mic.wav", dir_}, &error))
      << error;
  link.SetPeerPort(static_cast<uint16_t>(std::stoi(sender.Field("port"))));

  MediaSettings settings;
  settings.soundDevice = "null";
  std::unique_ptr<MediaAgent> agent = CreateMediaAgent(&link, dir_, &worker_, ROLE_CLIENT, false, settings);
  VideoParameters params;
  params.width = 640;
  params.height = 480;
  agent->SetDefaultVideoParameter(&params);
  ASSERT_EQ(agent->CreateMediaContext({AUDIO_CODEC_PCMU, VIDEO_CODEC_H264}, true), 0);
  worker_.Invoke([&] { link.SetAgent(agent.get()); });
  agent->StartMediaSendAndRecv();
  agent->EnableMike(true);
  agent->EnableSpeaker(true);

  VideoRenderWidget widget;
  widget.resize(640, 480);
  widget.show();
  agent->StartRenderRemoteView(0, &widget);

  // The widget shows the sender's pattern: its burned-in counter reads back
  // from the grabbed picture and moves on.
  uint32_t firstCounter = 0;
  uint32_t counter = 0;
  uint32_t timeMs = 0;
  auto readGrab = [&](uint32_t* out) {
    QImage shown = widget.grab().toImage().convertToFormat(QImage::Format_ARGB32);
    return shown.width() >= 512 &&
           webrtc::CaptureTestPattern::ReadArgb(shown.constBits(), shown.width(), shown.height(),
                                                static_cast<int>(shown.bytesPerLine()), out, &timeMs);
  };
  ASSERT_TRUE(PumpUntil([&] { return widget.frameCount() >= 3 && readGrab(&firstCounter); }))
      << "frames " << widget.frameCount();
  ASSERT_TRUE(PumpUntil([&] { return readGrab(&counter) && counter != firstCounter; }));
  const QImage last = widget.LastFrame();
  EXPECT_EQ(last.width(), 640);
  EXPECT_EQ(last.height(), 480);

  SnapShot* shot = agent->TakeSnapShot(false);
  ASSERT_NE(shot, nullptr);
  EXPECT_EQ(shot->width, 640);
  EXPECT_EQ(shot->height, 480);
  EXPECT_EQ(shot->size, 640u * 480u * 4u);
  uint32_t shotCounter = 0;
  EXPECT_TRUE(webrtc::CaptureTestPattern::ReadArgb(shot->data, shot->width, shot->height, shot->width * 4,
                                                    &shotCounter, &timeMs));
  FreeSnapShot(shot);

  // Audio both ways, and the decoder's rates reach the observer.
  ASSERT_TRUE(PumpUntil([&] { return link.audioIn.load() >= 20 && link.incomingRates.load() >= 1; }))
      << "audio in " << link.audioIn.load() << " rates " << link.incomingRates.load();
  EXPECT_EQ(link.width.load(), 640);
  EXPECT_EQ(link.height.load(), 480);
  std::map<std::string, long long> stats;
  ASSERT_TRUE(PumpUntil([&] {
    stats = ParseStats(sender.Command("STATS"));
    return stats["audio_in"] >= 20 && stats["rtcp_in"] >= 1;
  })) << "sender audio in " << stats["audio_in"] << " rtcp in " << stats["rtcp_in"];
  EXPECT_GT(stats["video_out"], 0);
  EXPECT_GT(link.rtcpIn.load(), 0);
  uint32_t received = 0;
  EXPECT_EQ(agent->GetReceivedBytes(&received), 0);
  EXPECT_GT(received, 0u);
  ASSERT_TRUE(PumpUntil([&] { return agent->GetRemoteNtpTime() != 0; }));
  const long long now = static_cast<long long>(std::time(nullptr));
  EXPECT_NEAR(static_cast<long long>(agent->GetRemoteNtpTime()), now, 5);

  // Orderly end: the sender releases cleanly, then we do.
  EXPECT_EQ(sender.Command("QUIT"), "OK bye");
  sender.Stop();
  link.Stop();
  agent->StopRenderRemoteView(0);
  worker_.Invoke([&] { link.SetAgent(nullptr); });
  agent->ReleaseMediaContext();
  agent->Release();
  agent.reset();
  EXPECT_FALSE(widget.LastFrame().isNull());  // kept as the cover
}

}  // namespace
}  // namespace tavrin
