// MenuPart: the main window's menu and the windows it opens (settings,
// feedback, upgrade), and the main window as those windows see it
// (MainWindowPort) with the SDK's upload the feedback window uses. A
// setting changed there acts on the running window at once and lands in
// the window's settings, which every later sign-in writes back. It runs on
// the UI thread, except feedbackWindow, which any thread may read.
#pragma once

#include <atomic>
#include <functional>
#include <string>

#include "client/menu/main_window_port.h"
#include "client/settings/client_settings.h"
#include "sdk/include/qzt_api.h"
#include "ui/window.h"

namespace tavrin {

namespace ui {
class Control;
}

class MenuPart : public MainWindowPort, public FeedbackUploader {
 public:
  // What the part needs of the window.
  struct Port {
    std::function<void(ui::UINT msg)> postToMain;
    // A box over the window, shown from the window's queue.
    std::function<void(const std::string& text)> tellLater;
    // The SDK; null once released.
    std::function<QztApi*()> sdk;
    // The language the window's boxes use, and a new one for it.
    std::function<unsigned()> langId;
    std::function<void(unsigned langId)> setLangId;
    // Roll-play: starts it (unless it runs), stops it, and takes a new
    // pace from its next step.
    std::function<void()> startRollplay;
    std::function<void()> stopRollplay;
    std::function<void()> rollplayPaceChanged;
    // Re-texts the window's controls; the device tree's rows.
    std::function<void()> initControls;
    std::function<void()> refreshTreeTexts;
    std::function<std::string()> sessionId;
  };
  struct Files {
    std::string settingsPath;      // opt.ini
    std::string workingDirectory;  // holds the logs
    std::string crashReportName;   // "<program name>.dmp"
  };

  // `settings`: the window's, which the settings window writes into.
  MenuPart(Port port, ui::Window& owner, ClientSettings& settings, Files files);

  // Opens the menu under the window's menu button.
  void OpenMenu(ui::Control* button);
  // WM_SHOW_SETTING, WM_SHOW_FEEDBACK or WM_SHOW_UPGRADE: runs that window
  // modally.
  void ShowWindow(ui::UINT msg);
  // The version check's answer, offered by the upgrade window.
  void SetNewVersion(const std::string& version, const std::string& url);
  // The SDK's answer to an upload, for the feedback window while it runs.
  void DeliverFeedbackResult(const HttpResult& result);
  // A sign-out closes the feedback window (result 1).
  void CloseFeedback();
  // Any thread: the feedback window while it runs, else 0.
  ui::WindowHandle feedbackWindow() const { return feedbackHandle_.load(); }

  // ---- MainWindowPort ----
  void PostToMain(ui::UINT msg) override { port_.postToMain(msg); }
  void TellLater(const std::string& text) override { port_.tellLater(text); }
  void SetPicPath(const std::string& folder) override;
  void SetVideoPath(const std::string& folder) override;
  std::string GetPicPath() const override;
  std::string GetVideoPath() const override;
  void SetRollplaySetting(bool on) override;
  void SetAutorunSetting(bool on) override;
  void SetAutoLoginSetting(bool on) override;
  void StartRollplay() override;
  void StopRollplay() override;
  void SetRollplayInterval(const std::string& seconds) override;
  void SetLanguage(const std::string& code, unsigned langId) override;
  void InitControls() override { port_.initControls(); }
  void RefreshTreeTexts() override { port_.refreshTreeTexts(); }
  std::string GetServerAddr() const override { return settings_.serverAddr; }
  std::string GetSessionId() const override { return port_.sessionId(); }
  unsigned GetLanguageId() const override { return port_.langId(); }

  // ---- FeedbackUploader ----
  int HttpPostFile(const std::string& host, int port, const std::string& path,
                   const std::string& filePath) override;

 private:
  const Port port_;
  ui::Window& owner_;
  ClientSettings& settings_;
  const Files files_;
  std::string newVersion_;
  std::string upgradeUrl_;
  std::atomic<ui::WindowHandle> feedbackHandle_{};
};

}  // namespace tavrin
