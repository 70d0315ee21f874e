// The main window's menu and the windows it opens: settings, feedback and
// upgrade; and the main window as those windows see it (VelmoraMainPort).
#include <errno.h>

#include "client/common/client_log.h"
#include "client/menu/feedback_dialog.h"
#include "client/menu/res_menu.h"
#include "client/menu/setting_dialog.h"
#include "client/menu/upgrade_dialog.h"
#include "client/main_window/velmora_dialog.h"
#include "client/main_window/velmora_main_port.h"
#include "client/common/window_messages.h"
#include "ui/control.h"

namespace tavrin {
namespace {

void Info(const std::string& text, int line = __builtin_LINE()) { ClientLog(ClientLogSeverity::kInfo, __FILE__, text, line); }

}  // namespace

void VelmoraDialog::OpenMainMenu(ui::Control* button) {
  ResMenu::ShowUnder(this, button, &mainPort_, SettingsPath());
}

void VelmoraDialog::ShowMenuWindow(ui::UINT msg) {
  if (msg == WM_SHOW_SETTING) {
    SettingDialog::Paths paths;
    paths.iniPath = SettingsPath();
    paths.workingDirectory = options_.workingDirectory;
    SettingDialog::Run(this, &mainPort_, paths);
  } else if (msg == WM_SHOW_FEEDBACK) {
    FeedbackDialog::Files files;
    files.workingDirectory = options_.workingDirectory;
    files.crashReportName = options_.crashReportName.empty() ? std::string(program_invocation_short_name) + ".dmp"
                                                             : options_.crashReportName;
    files.iniPath = SettingsPath();
    FeedbackDialog::Run(this, &mainPort_, &mainPort_, files, &feedbackHandle_);
  } else if (msg == WM_SHOW_UPGRADE) {
    UpgradeDialog::Run(this, newVersion_, upgradeUrl_);
  }
}

void VelmoraDialog::DeliverFeedbackResult(const HttpResult& result) {
  const ui::WindowHandle feedback = feedbackHandle_.load();
  if (feedback == 0) return;
  FeedbackDialog::DeliverHttpResult(feedback, result.status, result.requestId, result.body);
}

// ---- VelmoraMainPort ----

void VelmoraMainPort::PostToMain(ui::UINT msg) { dialog_.PostMessage(msg, 0, 0); }

// The settings window's changes act on the running window at once; they
// also live in the window's settings, which every later sign-in writes back.
void VelmoraMainPort::SetPicPath(const std::string& folder) {
  dialog_.settings_.picPath = folder;
  Info("SetPicPath: " + folder);
}

void VelmoraMainPort::SetVideoPath(const std::string& folder) {
  dialog_.settings_.videoPath = folder;
  Info("SetVideoPath: " + folder);
}

void VelmoraMainPort::SetRollplaySetting(bool on) {
  dialog_.settings_.rollPlay = on;
  Info(std::string("SetRollplaySetting: ") + (on ? "1" : "0"));
}

void VelmoraMainPort::SetAutorunSetting(bool on) {
  dialog_.settings_.autorun = on;
  Info(std::string("SetAutorunSetting: ") + (on ? "1" : "0"));
}

void VelmoraMainPort::SetAutoLoginSetting(bool on) {
  dialog_.settings_.autoLogin = on;
  Info(std::string("SetAutoLoginSetting: ") + (on ? "1" : "0"));
}

void VelmoraMainPort::StartRollplay() {
  dialog_.live_->StartRollplay();
  Info("StartRollplay");
}

void VelmoraMainPort::StopRollplay() {
  dialog_.StopRollplay();
  Info("StopRollplay");
}

void VelmoraMainPort::SetRollplayInterval(const std::string& seconds) {
  dialog_.settings_.rollPlayInterval = seconds;
  // A running roll-play takes the new pace from its next step.
  dialog_.live_->RestartRollplayTimer();
  Info("SetRollplayInterval: " + seconds);
}

void VelmoraMainPort::SetLanguage(const std::string& code, unsigned langId) {
  dialog_.settings_.language = code;
  dialog_.langId_ = langId;
}

void VelmoraMainPort::InitControls() { dialog_.InitControls(); }

void VelmoraMainPort::RefreshTreeTexts() { dialog_.RefreshTreeTexts(); }

std::string VelmoraMainPort::GetServerAddr() const { return dialog_.settings_.serverAddr; }

std::string VelmoraMainPort::GetSessionId() const { return dialog_.sessionId_; }

unsigned VelmoraMainPort::GetLanguageId() const { return dialog_.langId_; }

int VelmoraMainPort::HttpPostFile(const std::string& host, int port, const std::string& path,
                                  const std::string& filePath) {
  if (!dialog_.sdk_ || port <= 0 || port > 65535) return -1;
  return dialog_.sdk_->HttpPostFile(host, static_cast<uint16_t>(port), path, filePath);
}

}  // namespace tavrin
