// Recording stand-ins for what the menu and the settings, feedback and
// upgrade windows use: the main window, the desktop, message boxes and the
// SDK's upload; and a fixture that points the windows at the real skins.
#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "client/menu/main_window_port.h"
#include "client/testing/recording_desktop.h"
#include "client/testing/test_temp_dir.h"
#include "ui/message_box.h"
#include "ui/resource_folder.h"
#include "ui/string_table.h"
#include "ui/ui_test_support.h"

namespace tavrin::testing {

using ui::testing::PumpUntil;

// Each setter stores its argument in a public field and each getter returns that field, so a test
// can preset what a window reads and then check what it wrote. Posted messages, told texts and
// control calls are appended in call order.
class RecordingMainWindow : public MainWindowPort {
 public:
  void PostToMain(ui::UINT msg) override { posted.push_back(msg); }
  void TellLater(const std::string& text) override { told.push_back(text); }
  void SetPicPath(const std::string& folder) override { picPath = folder; }
  void SetVideoPath(const std::string& folder) override { videoPath = folder; }
  std::string GetPicPath() const override { return picPath; }
  std::string GetVideoPath() const override { return videoPath; }
  void SetRollplaySetting(bool on) override { rollplaySetting = on; }
  void SetAutorunSetting(bool on) override { autorunSetting = on; }
  void SetAutoLoginSetting(bool on) override { autoLoginSetting = on; }
  // As the main window does: a worker starts only when none runs.
  void StartRollplay() override {
    // startCalls counts every call, but workersStarted counts only calls made while stopped. For
    // example, Start, Start, Stop, Start gives startCalls 3 and workersStarted 2.
    ++startCalls;
    if (!rollplayRunning) ++workersStarted;
    rollplayRunning = true;
  }
  void StopRollplay() override {
    ++stopCalls;
    rollplayRunning = false;
  }
  void SetRollplayInterval(const std::string& seconds) override { interval = seconds; }
  void SetLanguage(const std::string& code, unsigned id) override {
    languageCode = code;
    languageId = id;
  }
  void InitControls() override { calls.push_back("InitControls"); }
  void RefreshTreeTexts() override { calls.push_back("RefreshTreeTexts"); }
  std::string GetServerAddr() const override { return serverAddr; }
  std::string GetSessionId() const override { return sessionId; }
  unsigned GetLanguageId() const override { return languageId; }

  std::vector<ui::UINT> posted;
  std::vector<std::string> told;
  std::string picPath, videoPath, interval, languageCode;
  // These are optional so a test can tell a setting that was never written from one written as
  // false.
  std::optional<bool> rollplaySetting, autorunSetting, autoLoginSetting;
  int startCalls = 0, stopCalls = 0, workersStarted = 0;
  bool rollplayRunning = false;
  std::vector<std::string> calls;
  // These defaults are what the getters return until a test overwrites them.
  std::string serverAddr = "127.0.0.1";
  std::string sessionId = "sess-0123";
  unsigned languageId = ui::kLangEnglish;
};

// It installs itself as the process's message box service for its whole lifetime. On destruction
// it sets the service to null rather than restoring any earlier one. Every box is recorded and
// answered with IDOK without being shown.
class DialogBoxRecorder : public ui::MessageBoxService {
 public:
  DialogBoxRecorder() { ui::SetMessageBoxService(this); }
  ~DialogBoxRecorder() override { ui::SetMessageBoxService(nullptr); }
  int Show(const ui::MessageBoxRequest& request) override {
    shown.push_back(request);
    return ui::IDOK;
  }
  std::vector<ui::MessageBoxRequest> shown;
};

class RecordingUploader : public FeedbackUploader {
 public:
  struct Call {
    std::string host;
    int port;
    std::string path;
    std::string file;
  };
  int HttpPostFile(const std::string& host, int port, const std::string& path,
                   const std::string& filePath) override {
    calls.push_back({host, port, path, filePath});
    // Ids start at 101 and grow by one per upload, so each recorded call gets a distinct id.
    return ++lastId;
  }
  std::vector<Call> calls;
  int lastId = 100;
};

// The real skins, English texts, a temporary working folder.
class DialogTest : public ::testing::Test {
 protected:
  // The texts are set to English here and again in TearDown, so a test that switches language does
  // not leak it into the next test.
  void SetUp() override {
    ui::SetResourceFolder(TAVRIN_SKIN_DIR);
    ui::SetUILanguage(ui::kLangEnglish);
  }
  void TearDown() override { ui::SetUILanguage(ui::kLangEnglish); }
  // The file lives inside the per-test temporary folder. WriteIni replaces its whole content.
  std::string Ini() const { return dir_.File("opt.ini"); }
  void WriteIni(const std::string& lines) const { WriteFileBytes(Ini(), lines); }

  // Members are built in this order and destroyed in reverse. desktop_ and boxes_ register
  // themselves as the process's services in their constructors and unregister in their
  // destructors.
  TestTempDir dir_;
  RecordingMainWindow main_;
  RecordingDesktop desktop_;
  DialogBoxRecorder boxes_;
};

}  // namespace tavrin::testing
