// VelmoraMainPort: the main window as the menu, settings and feedback
// windows see it, and the SDK's upload as the feedback window uses it. It
// runs on the user-interface thread only. Settings handed over here (picture
// and video folders, roll-play, start with the system, auto login) go straight into the main window.
#pragma once

#include <string>

#include "client/menu/main_window_port.h"

namespace tavrin {

class VelmoraDialog;

class VelmoraMainPort : public MainWindowPort, public FeedbackUploader {
 public:
  explicit VelmoraMainPort(VelmoraDialog& dialog) : dialog_(dialog) {}

  // ---- MainWindowPort ----
  void PostToMain(ui::UINT msg) override;
  void SetPicPath(const std::string& folder) override;
  void SetVideoPath(const std::string& folder) override;
  void SetRollplaySetting(bool on) override;
  void SetAutorunSetting(bool on) override;
  void SetAutoLoginSetting(bool on) override;
  void StartRollplay() override;
  void StopRollplay() override;
  void SetRollplayInterval(const std::string& seconds) override;
  void SetLanguage(const std::string& code, unsigned langId) override;
  void InitControls() override;
  void RefreshTreeTexts() override;
  std::string GetServerAddr() const override;
  std::string GetSessionId() const override;
  unsigned GetLanguageId() const override;

  // ---- FeedbackUploader ----
  int HttpPostFile(const std::string& host, int port, const std::string& path,
                   const std::string& filePath) override;

 private:
  VelmoraDialog& dialog_;
};

}  // namespace tavrin
