// MenuPart: the menu, the windows it opens, and the settings they hand back.
#include "client/main_window/menu_part.h"

#include <utility>

#include "client/common/client_log.h"
#include "client/menu/feedback_dialog.h"
#include "client/menu/res_menu.h"
#include "client/menu/setting_dialog.h"
#include "client/menu/upgrade_dialog.h"
#include "ui/messages.h"

namespace tavrin {
namespace {


// Turns a flag into "1" or "0" for the setters' log lines; SetRollplaySetting(true) logs
// "SetRollplaySetting: 1".
std::string OnOff(bool on) { return on ? "1" : "0"; }

}  // namespace

// Owner and settings are kept as references and must outlive the part; the port and file names are
// moved in and stay const.
MenuPart::MenuPart(Port port, ui::Window& owner, ClientSettings& settings, Files files)
    : port_(std::move(port)), owner_(owner), settings_(settings), files_(std::move(files)) {}

void MenuPart::OpenMenu(ui::Control* button) { ResMenu::ShowUnder(&owner_, button, this, files_.settingsPath); }

// Any other message does nothing. The feedback window gets this part as both its port and its
// uploader, and the address of feedbackHandle_ for its handle while it runs.
void MenuPart::ShowWindow(ui::UINT msg) {
  if (msg == WM_SHOW_SETTING) {
    SettingDialog::Paths paths;
    paths.iniPath = files_.settingsPath;
    paths.workingDirectory = files_.workingDirectory;
    SettingDialog::Run(&owner_, this, paths);
  } else if (msg == WM_SHOW_FEEDBACK) {
    FeedbackDialog::Files files;
    files.workingDirectory = files_.workingDirectory;
    files.crashReportName = files_.crashReportName;
    files.iniPath = files_.settingsPath;
    FeedbackDialog::Run(&owner_, this, this, files, &feedbackHandle_);
  } else if (msg == WM_SHOW_UPGRADE) {
    // The version and address stay empty until SetNewVersion has stored them.
    UpgradeDialog::Run(&owner_, newVersion_, upgradeUrl_);
  }
}

void MenuPart::SetNewVersion(const std::string& version, const std::string& url) {
  newVersion_ = version;
  upgradeUrl_ = url;
}

// A result arriving while no feedback window runs reads 0 and is dropped.
void MenuPart::DeliverFeedbackResult(const HttpResult& result) {
  const ui::WindowHandle feedback = feedbackHandle_.load();
  if (feedback == 0) return;
  FeedbackDialog::DeliverHttpResult(feedback, result.status, result.requestId, result.body);
}

void MenuPart::CloseFeedback() {
  // Only the server can sign out under the modal feedback window.
  if (const ui::WindowHandle feedback = feedbackHandle_.load()) ui::PostMessage(feedback, ui::WM_CLOSE, 1, 0);
}

// These setters only write the window's settings and log; none calls into the port, so nothing on
// the window changes yet.
void MenuPart::SetPicPath(const std::string& folder) {
  settings_.picPath = folder;
  LogInfo("SetPicPath: " + folder);
}

void MenuPart::SetVideoPath(const std::string& folder) {
  settings_.videoPath = folder;
  LogInfo("SetVideoPath: " + folder);
}

std::string MenuPart::GetPicPath() const { return settings_.picPath; }
std::string MenuPart::GetVideoPath() const { return settings_.videoPath; }

void MenuPart::SetRollplaySetting(bool on) {
  settings_.rollPlay = on;
  LogInfo("SetRollplaySetting: " + OnOff(on));
}

void MenuPart::SetAutorunSetting(bool on) {
  settings_.autorun = on;
  LogInfo("SetAutorunSetting: " + OnOff(on));
}

void MenuPart::SetAutoLoginSetting(bool on) {
  settings_.autoLogin = on;
  LogInfo("SetAutoLoginSetting: " + OnOff(on));
}

void MenuPart::StartRollplay() {
  port_.startRollplay();
  LogInfo("StartRollplay");
}

void MenuPart::StopRollplay() {
  port_.stopRollplay();
  LogInfo("StopRollplay");
}

// Stored before the port hears of it, so the roll-play reads the new pace from the settings.
void MenuPart::SetRollplayInterval(const std::string& seconds) {
  settings_.rollPlayInterval = seconds;
  port_.rollplayPaceChanged();
  LogInfo("SetRollplayInterval: " + seconds);
}

// The code goes to the settings and the id to the window; nothing is logged here.
void MenuPart::SetLanguage(const std::string& code, unsigned langId) {
  settings_.language = code;
  port_.setLangId(langId);
}

// Returns -1 without calling the SDK when it is gone or the port is outside 1..65535; the range
// check comes first, so 65536 cannot wrap to 0 in the cast.
int MenuPart::HttpPostFile(const std::string& host, int port, const std::string& path, const std::string& filePath) {
  QztApi* sdk = port_.sdk();
  if (!sdk || port <= 0 || port > 65535) return -1;
  return sdk->HttpPostFile(host, static_cast<uint16_t>(port), path, filePath);
}

}  // namespace tavrin
