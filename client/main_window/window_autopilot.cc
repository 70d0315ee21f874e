// WindowAutopilot: waits for the signed-in tree, opens a device's live view,
// waits for its picture, saves the window and closes the program.
#include "client/main_window/window_autopilot.h"

#include <QImage>
#include <QPixmap>
#include <QString>
#include <QWidget>

#include <cstdio>
#include <cstdlib>

#include "client/common/client_log.h"
#include "client/main_window/velmora_dialog.h"
#include "client/common/video_render_widget.h"
#include "ui/virtual_tree.h"

namespace tavrin {
namespace {

// Ticks a picture is left to be painted before the window is saved.
constexpr int kSettleTicks = 3;

std::string Env(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

}  // namespace

std::unique_ptr<WindowAutopilot> WindowAutopilot::FromEnvironment(VelmoraDialog& dialog) {
  Plan plan{Env("TAVRIN_DEMO_OPEN"), Env("TAVRIN_SCREENSHOT")};
  if (plan.openCid.empty() && plan.screenshotPath.empty()) return nullptr;
  return std::make_unique<WindowAutopilot>(dialog, std::move(plan));
}

WindowAutopilot::WindowAutopilot(VelmoraDialog& dialog, Plan plan, int giveUpMs)
    : dialog_(dialog), plan_(std::move(plan)), giveUpMs_(giveUpMs) {
  QObject::connect(&timer_, &QTimer::timeout, [this] { Poll(); });
  timer_.start(kPollMs);
}

void WindowAutopilot::Say(const std::string& text) {
  ClientLog(ClientLogSeverity::kInfo, __FILE__, text);
  std::printf("%s\n", text.c_str());
  std::fflush(stdout);
}

bool WindowAutopilot::TreeReady() const {
  if (!dialog_.loggedIn()) return false;
  auto* tree = dialog_.FindControl<ui::VirtualTree>("treeScene");
  if (!tree) return false;
  for (int i = 0; i < tree->GetCount(); ++i) {
    const ui::TreeRow* row = tree->GetRow(i);
    // Any device row will do without a device to open (index 0 is the folder).
    if (plan_.openCid.empty() ? i > 0 : row->name == plan_.openCid && row->enabled) return true;
  }
  return false;
}

void WindowAutopilot::Poll() {
  elapsedMs_ += kPollMs;
  const bool late = elapsedMs_ >= giveUpMs_;
  switch (stage_) {
    case Stage::kWaitTree:
      if (TreeReady()) {
        Say("signed in, the device tree is filled");
        if (plan_.openCid.empty()) {
          stage_ = Stage::kSettle;
        } else {
          Say("opening the live view of " + plan_.openCid);
          dialog_.OpenDeviceByCid(plan_.openCid);
          stage_ = Stage::kWaitPicture;
        }
      } else if (late) {
        Say(plan_.openCid.empty() ? "gave up: no signed-in device tree"
                                  : "gave up: device " + plan_.openCid + " not online in a signed-in tree");
        Finish();
      }
      return;
    case Stage::kWaitPicture: {
      VideoRenderWidget* video = dialog_.videoWidget();
      const QImage frame = video && dialog_.liveCid() == plan_.openCid ? video->LastFrame() : QImage();
      if (!frame.isNull()) {
        Say("live picture from " + plan_.openCid + ": " + std::to_string(frame.width()) + "x" +
            std::to_string(frame.height()));
        stage_ = Stage::kSettle;
      } else if (late) {
        Say("gave up: no live picture from " + plan_.openCid);
        Finish();
      }
      return;
    }
    case Stage::kSettle:
      if (++settleTicks_ < kSettleTicks) return;
      if (plan_.screenshotPath.empty()) {
        stage_ = Stage::kDone;
        timer_.stop();
        return;
      }
      Finish();
      return;
    case Stage::kDone:
      return;
  }
}

void WindowAutopilot::Capture() {
  QWidget* host = dialog_.GetHostWidget();
  const QString path = QString::fromStdString(plan_.screenshotPath);
  if (host && host->grab().save(path, "PNG"))
    Say("screenshot: " + plan_.screenshotPath);
  else
    Say("screenshot failed: " + plan_.screenshotPath);
}

void WindowAutopilot::Finish() {
  stage_ = Stage::kDone;
  timer_.stop();
  if (plan_.screenshotPath.empty()) return;  // the user keeps the window
  if (dialog_.loginDialog()->IsWindowAlive()) {
    // Still at the sign-in window: closing it ends the program.
    dialog_.QuitProgram();
    return;
  }
  Capture();
  // Closed as the program closes itself: no confirmation box.
  dialog_.DisconnectCamera();
  dialog_.QuitProgram();
  dialog_.Close(1);
}

}  // namespace tavrin
