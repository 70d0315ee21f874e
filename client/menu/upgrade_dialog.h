// UpgradeDialog: the running version against the newest the server
// announced; "Update now" hands the download URL to the browser. Only http
// and https URLs with a host are opened; any other is logged and not opened,
// and the window closes with 1 either way. The window deletes itself when it
// is gone: create it with new.
#pragma once

#include <string>

#include "ui/window.h"

namespace tavrin {

namespace ui {
class Control;
}

class UpgradeDialog : public ui::Window {
 public:
  UpgradeDialog() = default;

  // What the main window does on WM_SHOW_UPGRADE: creates the window over
  // `owner` with its stored version and URL, titled with the menu item's
  // text, and runs it modally. Returns the close result (-1: no window).
  static int Run(ui::Window* owner, const std::string& newVersion, const std::string& url);

  void SetUrl(const std::string& url) { url_ = url; }
  void SetNewVersion(const std::string& version) { newVersion_ = version; }

  std::string GetWindowClassName() const override { return "UpgradeDialog"; }
  std::string GetSkinFile() const override { return "Upgrade.xml"; }
  void InitWindow() override;
  void Notify(ui::Notification& msg) override;
  // Return does what the default button does: "Update now" when a version
  // is offered, else OK. Escape closes as "later".
  bool ResponseDefaultKeyEvent(ui::WPARAM key) override;
  void OnFinalMessage() override { delete this; }

 private:
  void SetText(const char* name, const std::string& text);

  std::string url_;
  std::string newVersion_;
  ui::Control* btnUpgrade_ = nullptr;
  ui::Control* btnCancel_ = nullptr;
  ui::Control* btnOK_ = nullptr;
};

}  // namespace tavrin
