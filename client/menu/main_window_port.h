// What the menu, settings and feedback windows need of the main window, as
// one small interface the main window implements and tests record. All calls
// run on the user-interface thread.
#pragma once

#include <string>

#include "client/common/window_messages.h"
#include "ui/window_message.h"

namespace tavrin {

class MainWindowPort {
 public:
  virtual ~MainWindowPort() = default;

  // Posts a message with no payload to the main window.
  virtual void PostToMain(ui::UINT msg) = 0;
  // Shows a box with `text` over the main window once the caller's own
  // handling is done (a menu that is closing).
  virtual void TellLater(const std::string& text) = 0;

  // Settings.
  virtual void SetPicPath(const std::string& folder) = 0;
  virtual void SetVideoPath(const std::string& folder) = 0;
  // The folders in use now.
  virtual std::string GetPicPath() const = 0;
  virtual std::string GetVideoPath() const = 0;
  virtual void SetRollplaySetting(bool on) = 0;
  virtual void SetAutorunSetting(bool on) = 0;
  virtual void SetAutoLoginSetting(bool on) = 0;
  // Starts the roll-play worker unless one already runs.
  virtual void StartRollplay() = 0;
  virtual void StopRollplay() = 0;
  virtual void SetRollplayInterval(const std::string& seconds) = 0;
  // Takes the language code ("en", "sp", "cn") and its message-box language.
  virtual void SetLanguage(const std::string& code, unsigned langId) = 0;
  // Re-texts the main window's controls and the device tree.
  virtual void InitControls() = 0;
  virtual void RefreshTreeTexts() = 0;

  // Feedback.
  virtual std::string GetServerAddr() const = 0;
  virtual std::string GetSessionId() const = 0;
  virtual unsigned GetLanguageId() const = 0;
};

// The SDK's file upload (QztApi::HttpPostFile): POSTs the file, or GETs the
// path when the file cannot be opened; returns the request id. The result
// comes back through the SDK's HTTP-done callback.
class FeedbackUploader {
 public:
  virtual ~FeedbackUploader() = default;
  virtual int HttpPostFile(const std::string& host, int port, const std::string& path,
                           const std::string& filePath) = 0;
};

}  // namespace tavrin
