// The main window's live view with sound, on the real SDK, offscreen, against
// tavrin_camera processes (the SDK in the camera role with the test-pattern
// camera and a tone as the microphone) signed in to the stand-in cloud as a
// camera and a doorbell, with the stand-in relays, all on loopback. Both ends
// use WAV files as their sound devices: the client's speaker and the
// camera's are written to files and checked for the other end's tone.
// Screenshots go to the build folder.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QImage>
#include <QTest>
#include <QTimer>
#include <QWidget>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "client/testing/client_window_test_support.h"
#include "client/app/sdk_environment.h"
#include "client/testing/test_temp_dir.h"
#include "client/main_window/velmora_dialog.h"
#include "client/common/video_render_widget.h"
#include "engine/audio_test_signal.h"
#include "engine/audio_wav_file.h"
#include "engine/capture_test_pattern.h"
#include "sdk/api/loopback_sdk_settings.h"
#include "sdk/include/qzt_api.h"
#include "tests/support/camera_stand_ins.h"
#include "tests/support/client_e2e_support.h"
#include "ui/option.h"
#include "ui/resource_folder.h"
#include "ui/string_table.h"
#include "ui/virtual_tree.h"
#include "ui/window_host.h"

namespace tavrin {
namespace {

using testing::CameraStandIns;
using testing::GreyLevels;
using testing::PumpFor;
using testing::PumpUntil;

constexpr char kUser[] = "demo@example.com";
constexpr char kPassword[] = "tavrin-demo";
// The camera's microphone, the doorbell's and the client's: far enough apart
// to tell by frequency, inside the narrow-band codecs' range.
constexpr double kCameraHz = 1000;
constexpr double kDoorbellHz = 1500;
constexpr double kClientHz = 600;

void SaveShot(QWidget* widget, const char* name) {
  testing::Pump();
  const QString path = QDir(TAVRIN_SCREENSHOT_DIR).filePath(name);
  EXPECT_TRUE(widget->grab().save(path)) << name;
}

// The frame counter the test pattern burns into a picture, or -1. The camera
// draws 640x480; the call may send it smaller, so it is brought back first.
int64_t PatternCounter(const QImage& picture) {
  const QImage argb = picture.scaled(640, 480, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
                          .convertToFormat(QImage::Format_ARGB32);
  uint32_t counter = 0, timeMs = 0;
  if (!webrtc::CaptureTestPattern::ReadArgb(argb.constBits(), argb.width(), argb.height(),
                                            static_cast<int>(argb.bytesPerLine()), &counter, &timeMs))
    return -1;
  return counter;
}

// The part of a grab of the widget where it drew `frame` (scaled to fit,
// centred), brought back to the frame's size.
QImage DrawnPicture(const QImage& grabbed, const QImage& frame) {
  const QSize scaled = frame.size().scaled(grabbed.size(), Qt::KeepAspectRatio);
  QRect target(QPoint(0, 0), scaled);
  target.moveCenter(grabbed.rect().center());
  return grabbed.copy(target).scaled(frame.size(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
}

// Seconds of a recorded WAV file that carry a clear tone of `hz`: 100-ms
// windows above -40 dBFS whose measured frequency lies within 3 %.
double SecondsOfTone(const std::string& path, double hz) {
  std::vector<int16_t> samples;
  std::string error;
  if (!webrtc::ReadWavFile(path, &samples, &error)) return -1;
  constexpr size_t kWindow = 800;
  int windows = 0;
  for (size_t at = 0; at + kWindow <= samples.size(); at += kWindow) {
    if (webrtc::testing::RmsDbfs(samples, at, at + kWindow) < -40) continue;
    const double measured = webrtc::testing::MeasureFrequency(samples, at, at + kWindow);
    if (std::abs(measured - hz) < hz * 0.03) ++windows;
  }
  return windows * 0.1;
}

class ClientE2eLiveTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    standIns_ = new CameraStandIns;
    std::string error;
    standInsUp_ = StartStandIns(&error);
    standInsError_ = error;
  }
  static bool StartStandIns(std::string* error) {
    const std::string dir = suiteDir_.path();
    for (const auto& [name, hz] : {std::pair{"camera-mic.wav", kCameraHz}, std::pair{"doorbell-mic.wav", kDoorbellHz},
                                   std::pair{"client-mic.wav", kClientHz}})
      if (!webrtc::WriteWavFile(suiteDir_.File(name), webrtc::testing::MakeTone(hz, 10000, 2.0)))
        return *error = std::string("cannot write ") + name, false;
    return standIns_->Start(dir, TAVRIN_CAMERA_PROGRAM,
                            {{CameraStandIns::kCameraCid, suiteDir_.File("camera-mic.wav"), CameraPlayout()},
                             {CameraStandIns::kDoorbellCid, suiteDir_.File("doorbell-mic.wav"), ""}},
                            error);
  }
  static void TearDownTestSuite() {
    delete standIns_;
    standIns_ = nullptr;
  }
  static std::string CameraPlayout() { return suiteDir_.File("camera-speaker.wav"); }
  std::string ClientPlayout() const { return dir_.File("client-speaker.wav"); }

  void SetUp() override {
    ASSERT_TRUE(standInsUp_) << standInsError_;
    ui::SetResourceFolder(TAVRIN_SKIN_DIR);
    ui::SetUILanguage(ui::kLangEnglish);
    setenv("XDG_CONFIG_HOME", dir_.File("config").c_str(), 1);
    setenv("TAVRIN_SERVER_PORT", std::to_string(standIns_->cloud.port()).c_str(), 1);
    // The client's sound comes the program's way, from the environment.
    setenv("TAVRIN_AUDIO_DEVICE", ("wav:" + suiteDir_.File("client-mic.wav") + ";out=" + ClientPlayout()).c_str(), 1);
    WriteFileBytes(dir_.File("opt.ini"), "language=en\r\nserver_addr=127.0.0.1\r\n");
  }
  void TearDown() override {
    dialog_.reset();
    unsetenv("TAVRIN_SERVER_PORT");
    unsetenv("TAVRIN_AUDIO_DEVICE");
  }

  void SignIn() {
    VelmoraDialogOptions options;
    options.workingDirectory = dir_.path();
    const std::string sdkDir = dir_.File("sdk");
    std::filesystem::create_directories(sdkDir);
    options.makeSdk = [this, sdkDir] {
      SdkSettings settings = LoopbackSdkSettings(lanPort_.port());
      settings.conductor.media.soundDevice = SdkSettingsFromEnvironment().conductor.media.soundDevice;
      return QztApiHandle(CreateQztApi(true, sdkDir, settings));
    };
    options.openDatabase = false;
    options.crashReportName = "tavrin-e2e-live.dmp";
    dialog_ = testing::SignedInWindow(std::move(options), kUser, kPassword);
    ASSERT_NE(dialog_, nullptr) << "not signed in: " << ::testing::PrintToString(boxes_.Texts());
    for (const char* cid : {CameraStandIns::kCameraCid, CameraStandIns::kDoorbellCid})
      ASSERT_TRUE(PumpUntil([&] { return Item(cid) != nullptr && Item(cid)->enabled; }, 30000)) << cid;
  }

  ui::VirtualTree* Tree() const { return dialog_->FindControl<ui::VirtualTree>("treeScene"); }
  const ui::TreeRow* Item(const std::string& cid) const {
    auto* tree = Tree();
    for (int i = 1; tree && i < tree->GetCount(); ++i)
      if (tree->GetRow(i)->name == cid) return tree->GetRow(i);
    return nullptr;
  }
  // A user's double click on the cid's tree item, as mouse events through
  // the toolkit: the first click, then the double click.
  void DoubleClick(const std::string& cid) {
    ASSERT_NE(Item(cid), nullptr) << cid;
    const int index = int(Item(cid) - Tree()->GetRow(0));
    Tree()->EnsureVisible(index);
    const QPoint at = Tree()->VisualRect(index).center();
    QTest::mouseClick(Tree()->GetViewport(), Qt::LeftButton, {}, at);
    QTest::mouseDClick(Tree()->GetViewport(), Qt::LeftButton, {}, at);
    testing::Pump();
  }
  // Waits for the live picture of the test pattern and checks what the
  // widget shows is that picture.
  void ExpectLivePattern(const char* shotName) {
    VideoRenderWidget* video = dialog_->videoWidget();
    ASSERT_NE(video, nullptr);
    const int64_t before = video->lastPaintedFrame();
    ASSERT_TRUE(PumpUntil([&] { return video->lastPaintedFrame() > before + 5 && !video->isHidden(); }, 30000))
        << "frames: " << video->frameCount() << ", painted: " << video->lastPaintedFrame();
    const QImage frame = video->LastFrame();
    frame.save(QDir(TAVRIN_SCREENSHOT_DIR).filePath(QString(shotName).replace(".png", "_frame.png")));
    const int64_t counter = PatternCounter(frame);
    ASSERT_GE(counter, 0) << "the frame is not the test pattern";
    const QImage grabbed = video->grab().toImage();
    EXPECT_GT(GreyLevels(grabbed), 8);
    const int64_t shown = PatternCounter(DrawnPicture(grabbed, frame));
    EXPECT_GE(shown, counter) << "the widget does not show the live picture";
    EXPECT_LT(shown, counter + 100);
    SaveShot(dialog_->GetHostWidget(), shotName);
  }

  static inline CameraStandIns* standIns_ = nullptr;
  static inline TestTempDir suiteDir_;
  static inline bool standInsUp_ = false;
  static inline std::string standInsError_;

  TestTempDir dir_;
  testing::HeldUdpPort lanPort_;
  testing::RecordingBoxes boxes_;
  std::unique_ptr<VelmoraDialog> dialog_;
};

// The camera (os 17) starts muted; unmuting brings its tone to the client's
// speaker, talking brings the client's tone to the camera's speaker. The
// doorbell (os 6) then starts with its sound on.
TEST_F(ClientE2eLiveTest, LiveViewShowsThePatternAndCarriesSoundBothWays) {
  ASSERT_NO_FATAL_FAILURE(SignIn());
  DoubleClick(CameraStandIns::kCameraCid);
  EXPECT_EQ(dialog_->liveCid(), CameraStandIns::kCameraCid);
  ASSERT_NO_FATAL_FAILURE(ExpectLivePattern("client_e2e_live_camera.png"));

  auto* volume = dialog_->FindControl<ui::Option>("btnVolume");
  auto* phone = dialog_->FindControl<ui::Option>("btnPhone");
  ASSERT_NE(volume, nullptr);
  ASSERT_NE(phone, nullptr);
  ASSERT_TRUE(PumpUntil([&] { return volume->IsEnabled() && phone->IsEnabled(); }));
  EXPECT_TRUE(volume->IsSelected()) << "a camera not of os code 6 starts muted";
  EXPECT_TRUE(phone->IsSelected()) << "talk starts off";

  volume->Selected(false);  // sound on
  PumpFor(3000);
  phone->Selected(false);  // talk on
  PumpFor(3000);
  EXPECT_FALSE(volume->IsSelected());
  SaveShot(dialog_->GetHostWidget(), "client_e2e_live_talking.png");
  phone->Selected(true);  // talk off: back to listening only

  // Straight on to the doorbell, past the double-click's debounce: the
  // window asks it for its sound as the call starts, though the option
  // stays as the camera's view left it.
  PumpFor(1600);
  DoubleClick(CameraStandIns::kDoorbellCid);
  EXPECT_EQ(dialog_->liveCid(), CameraStandIns::kDoorbellCid);
  ASSERT_NO_FATAL_FAILURE(ExpectLivePattern("client_e2e_live_doorbell.png"));
  ASSERT_TRUE(PumpUntil([&] { return volume->IsEnabled(); }));
  EXPECT_FALSE(volume->IsSelected()) << "a device of os code 6 starts with its sound on";
  PumpFor(3000);
  // Stop: the options go back to muted and talk off.
  dialog_->FindControl<ui::Option>("btnPlay")->Selected(false);
  EXPECT_TRUE(volume->IsSelected());
  EXPECT_TRUE(phone->IsSelected());

  // Both speaker files are complete once their SDKs are gone.
  dialog_.reset();
  standIns_->StopCamera(0);
  EXPECT_GT(SecondsOfTone(ClientPlayout(), kCameraHz), 1.5) << "the camera's tone did not reach the client";
  EXPECT_GT(SecondsOfTone(ClientPlayout(), kDoorbellHz), 1.5) << "the doorbell's tone did not reach the client";
  EXPECT_LT(SecondsOfTone(ClientPlayout(), kClientHz), 0.5) << "the client heard its own microphone";
  EXPECT_GT(SecondsOfTone(CameraPlayout(), kClientHz), 1.5) << "the client's tone did not reach the camera";
  EXPECT_LT(SecondsOfTone(CameraPlayout(), kCameraHz), 0.5) << "the camera heard its own microphone";
}

}  // namespace
}  // namespace tavrin
