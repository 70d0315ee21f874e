// A user's double click on the camera in the main window's device tree (real
// mouse events through the toolkit, offscreen) to the first new picture
// painted in the video widget, over two series of live views: spaced at
// random from 3 to 6 s (so no series keeps step with the camera's key-frame
// period), and just past the window's 1.5 s call debounce. Median, 95th
// percentile, minimum and maximum, beside the SDK alone (ConnectCamera to a
// recording render target, to its first picture) against the same camera
// in the same run, spaced alike. The camera is a tavrin_camera process
// signed in to the stand-in cloud, with the stand-in relays, on loopback;
// each call gets an encoder of its own, whose first picture is a key picture.
#include <stdlib.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "client/testing/client_window_test_support.h"
#include "client/main_window/velmora_dialog.h"
#include "client/common/video_render_widget.h"
#include "bench/latency_figures.h"
#include "demo/live_view_session.h"
#include "engine/audio_wav_file.h"
#include "sdk/api/loopback_sdk_settings.h"
#include "tests/support/camera_stand_ins.h"
#include "tests/support/client_e2e_support.h"
#include "ui/option.h"
#include "ui/resource_folder.h"
#include "ui/string_table.h"
#include "ui/virtual_tree.h"

namespace tavrin {
namespace {

constexpr int kRuns = 15;
constexpr char kUser[] = "demo@example.com";
constexpr char kPassword[] = "tavrin-demo";
const std::string kCid = testing::CameraStandIns::kCameraCid;
using bench::Clock;
using bench::Figures;
using bench::Ms;
using bench::Summary;
using testing::PumpFor;

// The pause before each click or call: the series' spacing.
using Spacing = std::function<int()>;
// One series: its spacing, and where its times go.
struct Series {
  Spacing spacing;
  std::vector<double>* times;
};

// ConnectCamera to the first picture in the render target, per call, for
// each series in turn over one signed-in session.
bool MeasureSdk(const std::string& folder, uint16_t cloudPort, const std::vector<Series>& series,
                std::vector<double>* transports) {
  // The LAN worker looks on port 9, where no device answers: the calls take
  // the same peer-to-peer road as the window's.
  LiveViewSession session(folder, LoopbackSdkSettings(9));
  std::string error;
  if (!session.SignIn("127.0.0.1", cloudPort, kUser, kPassword, &error)) {
    std::fprintf(stderr, "sign-in: %s\n", error.c_str());
    return false;
  }
  for (const Series& one : series) {
    for (int i = 0; i < kRuns; ++i) {
      PumpFor(one.spacing());
      const int64_t frames = session.target().frames();
      const auto start = Clock::now();
      if (!session.Open(kCid, false, &error)) {
        std::fprintf(stderr, "SDK call %d: %s\n", i, error.c_str());
        return false;
      }
      transports->push_back(Ms(start, Clock::now()));
      if (!session.target().WaitForFrames(frames + 1, std::chrono::seconds(10))) {
        std::fprintf(stderr, "SDK call %d: no picture\n", i);
        return false;
      }
      one.times->push_back(Ms(start, Clock::now()));
      session.Close(kCid);
    }
  }
  return true;
}

// The enabled row of the cid, -1 when there is none.
int TreeItemIndex(VelmoraDialog& dialog, const std::string& cid) {
  auto* tree = dialog.FindControl<ui::VirtualTree>("treeScene");
  for (int i = 1; tree && i < tree->GetCount(); ++i)
    if (tree->GetRow(i)->name == cid && tree->GetRow(i)->enabled) return i;
  return -1;
}

// Double click to the first picture painted, per live view.
bool MeasureWindow(const std::string& folder, const std::vector<Series>& series) {
  testing::RecordingBoxes boxes;  // a box would otherwise wait for a click
  VelmoraDialogOptions options;
  options.workingDirectory = folder;
  const std::string sdkDir = folder + "/sdk";
  std::filesystem::create_directories(sdkDir);
  options.makeSdk = [sdkDir] { return QztApiHandle(CreateQztApi(true, sdkDir, LoopbackSdkSettings(9))); };
  options.openDatabase = false;
  options.crashReportName = "tavrin-bench.dmp";
  std::unique_ptr<VelmoraDialog> dialog = testing::SignedInWindow(std::move(options), kUser, kPassword);
  if (!dialog) {
    std::fprintf(stderr, "the window did not sign in\n");
    return false;
  }
  if (!testing::PumpUntil([&] { return TreeItemIndex(*dialog, kCid) >= 0; }, 10000)) {
    std::fprintf(stderr, "no online camera %s in the tree\n", kCid.c_str());
    return false;
  }
  VideoRenderWidget* video = dialog->videoWidget();
  auto* play = dialog->FindControl<ui::Option>("btnPlay");
  std::optional<Clock::time_point> painted;
  int64_t before = 0;
  video->SetPaintObserver([&](int64_t number) {
    if (number > before && !painted) painted = Clock::now();
  });
  for (const Series& one : series) {
    for (int i = 0; i < kRuns; ++i) {
      PumpFor(one.spacing());
      const int item = TreeItemIndex(*dialog, kCid);
      if (item < 0) {
        std::fprintf(stderr, "run %d: the camera left the tree\n", i);
        return false;
      }
      before = video->frameCount();
      painted.reset();
      const auto start = Clock::now();
      auto* tree = dialog->FindControl<ui::VirtualTree>("treeScene");
      tree->EnsureVisible(item);
      const QPoint at = tree->VisualRect(item).center();
      // A double click's first click, then the second.
      QTest::mouseClick(tree->GetViewport(), Qt::LeftButton, {}, at);
      QTest::mouseDClick(tree->GetViewport(), Qt::LeftButton, {}, at);
      if (!testing::PumpUntil([&] { return painted.has_value(); }, 10000)) {
        std::fprintf(stderr, "run %d: no picture painted (live %s)\n", i, dialog->liveCid().c_str());
        return false;
      }
      one.times->push_back(Ms(start, *painted));
      if (play) play->Selected(false);  // the stop button ends the view
    }
  }
  video->SetPaintObserver(nullptr);
  if (!boxes.Texts().empty()) std::fprintf(stderr, "boxes shown: %s\n", boxes.Texts().front().c_str());
  return true;
}

int Run(int argc, char** argv) {
  if (std::getenv("TAVRIN_SOURCE_DIR") == nullptr) setenv("TAVRIN_SOURCE_DIR", TAVRIN_SOURCE_ROOT, 1);
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  setenv("TAVRIN_NO_KEYCHAIN", "1", 1);
  char folder[] = "/tmp/tavrin-click-bench-XXXXXX";
  if (mkdtemp(folder) == nullptr) return 1;
  const std::string dir = folder;
  setenv("XDG_CONFIG_HOME", (dir + "/config").c_str(), 1);
  QApplication app(argc, argv);
  ui::SetResourceFolder(TAVRIN_SKIN_DIR);
  ui::SetUILanguage(ui::kLangEnglish);

  // The camera's microphone is silence: only its pictures count here.
  const std::string mic = dir + "/silence.wav";
  webrtc::WriteWavFile(mic, std::vector<int16_t>(8000, 0));
  bench::CallSpacing random;
  const Spacing randomSpacing = [&random] { return random.RandomMs(); };
  const Spacing pastDebounce = [] { return bench::kPastDebounceMs; };
  std::vector<double> transport, sdk, window, sdkClose, windowClose;
  {
  testing::CameraStandIns s;
  std::string error;
  if (!s.Start(dir, TAVRIN_CAMERA_PROGRAM, {{kCid, mic, ""}}, &error)) {
    std::fprintf(stderr, "stand-ins: %s\n", error.c_str());
    return 1;
  }
  setenv("TAVRIN_SERVER_PORT", std::to_string(s.cloud.port()).c_str(), 1);
  std::filesystem::create_directories(dir + "/sdk-alone");
  std::filesystem::create_directories(dir + "/window");
  {
    std::FILE* ini = std::fopen((dir + "/window/opt.ini").c_str(), "w");
    if (ini == nullptr) return 1;
    std::fputs("language=en\r\nserver_addr=127.0.0.1\r\n", ini);
    std::fclose(ini);
  }

  if (!MeasureSdk(dir + "/sdk-alone", s.cloud.port(), {{randomSpacing, &sdk}, {pastDebounce, &sdkClose}},
                  &transport))
    return 1;
  if (!MeasureWindow(dir + "/window", {{randomSpacing, &window}, {pastDebounce, &windowClose}})) return 1;
  }
  std::filesystem::remove_all(dir);

  const auto row = [](const char* name, const std::vector<double>& v, double reference) {
    const Figures f = Summary(v);
    std::printf("  %-50s %7.1f %7.1f %7.1f %7.1f", name, f.median, f.p95, f.min, f.max);
    if (reference > 0) std::printf("  %5.2fx", f.median / reference);
    std::printf("\n");
  };
  const double ref = Summary(sdk).median, refClose = Summary(sdkClose).median;
  std::printf("live_view_click, %d live views each (ms)              median     p95     min     max  x SDK alone\n",
              kRuns);
  row("SDK alone: ConnectCamera to transport ready", transport, 0);
  row("SDK alone: to first picture, 3-6 s apart (ref)", sdk, 0);
  row("window: double click to first paint, 3-6 s apart", window, ref);
  row("SDK alone: to first picture, 1.6 s apart (ref)", sdkClose, 0);
  row("window: double click to first paint, 1.6 s apart", windowClose, refClose);
  std::printf("aim (both spacings): a median of 250 ms or less and a 95th percentile of 600 ms or less\n");
  return 0;
}

}  // namespace
}  // namespace tavrin

int main(int argc, char** argv) { return tavrin::Run(argc, argv); }
