// LoginDialog: the modal sign-in window ("Login.xml"). It checks the account
// and password, writes the sign-in settings to opt.ini and opens the server
// connection; the main window sends the login once the connection is up and
// closes this window (result 1) when the login succeeds. Closing it by hand
// gives result 2. The automatic sign-in clicks once per process at most.
#pragma once

#include <cstdint>
#include <string>

#include "ui/window.h"

namespace tavrin {

namespace ui {
class Button;
class CheckBox;
class Edit;
}  // namespace ui

// What the login window needs of the main window.
class LoginOwner {
 public:
  virtual ~LoginOwner() = default;
  virtual void GetServer(std::string* addr, std::string* port) = 0;
  virtual unsigned GetLangId() const = 0;
  virtual std::string SettingsPath() const = 0;
  // A sign-in attempt passed its checks: the two flags as ticked; the next
  // connection sends the login.
  virtual void OnSignInAttempt(bool savePassword, bool autoLogin) = 0;
  virtual void ConnectServer(const std::string& server, uint16_t port) = 0;
  // Alt+F4 in the login window: the program ends with 0.
  virtual void QuitProgram() = 0;
};

// The port the sign-in connects to and writes: TAVRIN_SERVER_PORT when it
// holds a port number, else the shipped "443".
std::string SignInPort();

class LoginDialog : public ui::Window {
 public:
  explicit LoginDialog(LoginOwner* owner);

  std::string GetWindowClassName() const override { return "LoginDialog"; }
  std::string GetSkinFile() const override { return "Login.xml"; }
  void InitWindow() override;
  void Notify(ui::Notification& msg) override;
  ui::LRESULT MessageHandler(ui::UINT msg, ui::WPARAM wParam, ui::LPARAM lParam, bool& handled) override;
  bool ResponseDefaultKeyEvent(ui::WPARAM key) override;
  void OnSysCommand(ui::WPARAM command, bool& handled) override;

  // The password is kept only when shorter than 32 bytes.
  void SetLoginInfo(const std::string& account, const std::string& password);
  void FillLoginInfo(std::string* account, std::string* password) const;
  static bool IsValidEmail(const char* account);
  // The sign-in action; true when the connection was asked for.
  bool OnLogin();
  // Re-enables the sign-in button with its normal text.
  void ResetLoginButton();

 private:
  void ApplyTexts();
  void UpdateTooltips();
  int Box(int textId);

  LoginOwner* owner_;
  bool autoLoginPending_ = true;
  ui::Button* btnLogin_ = nullptr;
  ui::Edit* editUser_ = nullptr;
  ui::Edit* editPasswd_ = nullptr;
  ui::CheckBox* savePassword_ = nullptr;
  ui::CheckBox* autoLogin_ = nullptr;
  std::string account_;
  std::string password_;
  std::string loginServer_;
  std::string loginPort_;
  int64_t lastClickMs_ = 0;  // clock of the last attempt, when hasClicked_
  bool hasClicked_ = false;
};

}  // namespace tavrin
