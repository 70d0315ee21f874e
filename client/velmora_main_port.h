// VelmoraMainPort: the main window as the menu, settings and feedback
// windows see it, and the SDK's upload as the feedback window uses it. It
// runs on the user-interface thread only. The live-view settings (picture and
// video folders, roll-play) are kept here and logged until the live view
// takes them over.
#pragma once

#include <string>

#include "client/main_window_port.h"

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

  const std::string& picPath() const { return picPath_; }
  const std::string& videoPath() const { return videoPath_; }
  bool rollplaySetting() const { return rollplaySetting_; }
  bool rollplayRunning() const { return rollplayRunning_; }
  const std::string& rollplayInterval() const { return rollplayInterval_; }

 private:
  VelmoraDialog& dialog_;
  std::string picPath_;
  std::string videoPath_;
  bool rollplaySetting_ = false;
  bool rollplayRunning_ = false;
  std::string rollplayInterval_;
};

}  // namespace tavrin
