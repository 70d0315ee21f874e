// FeedbackDialog: the user's text (5 to 200 characters) sent to the service
// with the logs and the last crash report packed into log.zip. The upload's
// result reaches the window on the user-interface thread through
// DeliverHttpResult, by window handle, so a result that comes after the
// window is gone is simply dropped; results of requests this window did not
// make are ignored. A reply holding "ret":0 closes the window.
#pragma once

#include <atomic>
#include <set>
#include <string>

#include "client/menu/main_window_port.h"
#include "ui/window.h"
#include "ui/window_shadow.h"

namespace tavrin {

namespace ui {
class Control;
}

// Private message carrying an HTTP result to the feedback window.
inline constexpr ui::UINT WM_FEEDBACK_HTTP_RESULT = ui::WM_USER + 3001;

class FeedbackDialog : public ui::Window {
 public:
  struct Files {
    std::string workingDirectory;  // holds the logs; default: the current directory
    std::string crashReportName;   // "<program name>.dmp"; empty: no report
    std::string iniPath;           // default "opt.ini"
  };

  FeedbackDialog(MainWindowPort* main, FeedbackUploader* uploader, Files files);

  // What the main window does on WM_SHOW_FEEDBACK: creates the window over
  // `owner` (title: string 256), keeps its handle in *current while it runs
  // (for the HTTP-done callback), runs it modally and returns the result.
  static int Run(ui::Window* owner, MainWindowPort* main, FeedbackUploader* uploader, Files files,
                 std::atomic<ui::WindowHandle>* current);

  // Any thread (the SDK's HTTP-done callback): hands the result to the
  // feedback window `target`; nothing happens when it no longer exists.
  static void DeliverHttpResult(ui::WindowHandle target, int ret, int requestId, const std::string& reply);

  std::string GetWindowClassName() const override { return "FeedbackDialog"; }
  std::string GetSkinFile() const override { return "Feedback.xml"; }
  void InitWindow() override;
  void Notify(ui::Notification& msg) override;
  ui::LRESULT HandleCustomMessage(ui::UINT msg, ui::WPARAM wParam, ui::LPARAM lParam, bool& handled) override;

  // The upload's result (user-interface thread).
  void OnHttpResult(int ret, int requestId, const std::string& reply);

 private:
  void OnChar();
  void Submit();
  void ShowBox(int textId, unsigned langId);
  std::string SettingsLanguage() const;

  MainWindowPort* main_;
  FeedbackUploader* uploader_;
  Files files_;
  ui::WindowShadow shadow_;
  ui::Control* edit_ = nullptr;
  ui::Control* submit_ = nullptr;
  std::string host_;
  int port_ = 80;
  std::set<int> requests_;  // ids of this window's uploads
};

}  // namespace tavrin
