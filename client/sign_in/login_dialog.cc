// LoginDialog: texts, check-box coupling, the account rules, the 1000 ms
// debounce of sign-in attempts (every attempt, taken or not, restarts it)
// and the opt.ini writes of an attempt.
#include "client/sign_in/login_dialog.h"

#include <cstdlib>
#include <vector>

#include "base/clock.h"
#include "client/common/failure_notices.h"
#include "client/settings/client_settings.h"
#include "client/settings/config_file.h"
#include "client/settings/password_store.h"
#include "ui/button.h"
#include "ui/check_box.h"
#include "ui/edit.h"
#include "ui/message_box.h"
#include "ui/string_table.h"

namespace tavrin {
namespace {

// Minimum gap between taken sign-in attempts, measured from the latest attempt of any kind.
constexpr int kDebounceMs = 1000;
// Saved passwords of this many bytes or more are not shown, as with PasswordForLoginField.
constexpr size_t kMaxShownPasswordBytes = 32;
// Counted in UTF-16 units by Utf16Length, not in bytes.
constexpr size_t kMinPasswordChars = 6;

// String-table ids.
constexpr int kIdEmailHint = 229;
constexpr int kIdPasswordHint = 232;
constexpr int kIdRememberPassword = 278;
constexpr int kIdAutoLogin = 275;
constexpr int kIdSignIn = 231;
constexpr int kIdLoggingIn = 290;
constexpr int kIdFillAccount = 118;
constexpr int kIdFillPassword = 119;
constexpr int kIdAccountError = 103;
constexpr int kIdPasswordLength = 124;
constexpr int kIdPrompt = 169;

// An empty string counts as all digits.
bool AllDigits(const std::string& text) {
  for (char c : text)
    if (c < '0' || c > '9') return false;
  return true;
}

bool IsLowerAscii(char c) { return c >= 'a' && c <= 'z'; }
bool IsLabelChar(char c) {
  return IsLowerAscii(c) || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}
bool IsLocalChar(char c) { return IsLabelChar(c) || c == '.'; }
bool AllOf(const std::string& text, bool (*accept)(char)) {
  for (char c : text)
    if (!accept(c)) return false;
  return true;
}

// Converts from UTF-8 and counts UTF-16 code units. Six Chinese characters (18 bytes) count 6; a
// character outside the Basic Multilingual Plane counts 2.
size_t Utf16Length(const std::string& utf8) { return QString::fromStdString(utf8).size(); }

}  // namespace

// Uses TAVRIN_SERVER_PORT when it is 1 to 5 digits within 1..65535, rewritten without leading
// zeros ("08080" gives "8080"). "0", "70000", "-1" or an empty value give kDefaultServerPort. The
// 5-digit limit keeps atoi within int range.
std::string SignInPort() {
  const char* value = std::getenv("TAVRIN_SERVER_PORT");
  if (value != nullptr && *value != '\0') {
    std::string text(value);
    if (text.size() <= 5 && AllDigits(text)) {
      int port = std::atoi(value);
      if (port > 0 && port <= 65535) return std::to_string(port);
    }
  }
  return kDefaultServerPort;
}

LoginDialog::LoginDialog(LoginOwner* owner) : owner_(owner) {}

void LoginDialog::SetLoginInfo(const std::string& account, const std::string& password) {
  account_ = account;
  // A saved password of 32 bytes or more leaves the field empty.
  password_ = password.size() < kMaxShownPasswordBytes ? password : std::string();
}

void LoginDialog::FillLoginInfo(std::string* account, std::string* password) const {
  if (account) *account = account_;
  if (password) *password = password_;
}

bool LoginDialog::IsValidEmail(const char* account) {
  std::string text = account ? account : "";
  // Digits only: valid just as 11 digits starting with 1. The empty string also lands here and
  // fails.
  if (AllDigits(text)) return text.size() == 11 && text[0] == '1';
  // The whole text matches
  //   ([0-9A-Za-z\-_\.]+)@([0-9A-Za-z\-_]+\.[a-z]{2,3}(\.[a-z]{2})?)
  // Neither part admits "@", and the domain's label admits no ".", so the
  // text splits at its "@" and the domain at its dots.
  const size_t at = text.find('@');
  // No "@", or an empty local part, fails. A second "@" goes into the domain, where no label
  // admits it.
  if (at == std::string::npos || at == 0) return false;
  if (!AllOf(text.substr(0, at), IsLocalChar)) return false;
  std::vector<std::string> parts;
  size_t start = at + 1;
  // Splits the domain at every dot: "mail.com.cn" gives "mail", "com", "cn".
  for (size_t dot; (dot = text.find('.', start)) != std::string::npos; start = dot + 1)
    parts.push_back(text.substr(start, dot - start));
  parts.push_back(text.substr(start));
  if (parts.size() < 2 || parts.size() > 3) return false;
  if (parts[0].empty() || !AllOf(parts[0], IsLabelChar)) return false;
  if (parts[1].size() < 2 || parts[1].size() > 3 || !AllOf(parts[1], IsLowerAscii)) return false;
  return parts.size() == 2 || (parts[2].size() == 2 && AllOf(parts[2], IsLowerAscii));
}

void LoginDialog::InitWindow() {
  owner_->GetServer(&loginServer_, &loginPort_);
  // Controls are looked up by skin name and any may be missing, so every use below checks for
  // null.
  btnLogin_ = FindControl<ui::Button>("btnLogin");
  editUser_ = FindControl<ui::Edit>("editUser");
  editPasswd_ = FindControl<ui::Edit>("editPasswd");
  savePassword_ = FindControl<ui::CheckBox>("savepassword");
  autoLogin_ = FindControl<ui::CheckBox>("autologin");
  ApplyTexts();
  if (editUser_) {
    editUser_->SetText(account_);
    editUser_->GetWidget()->setFocus();
  }
  if (editPasswd_) editPasswd_->SetText(password_);
  UpdateTooltips();
  // The pending flag is cleared before the click is sent, so the automatic sign-in fires at most
  // once. It goes through Notify like a user's click, with the same debounce and checks.
  if (autoLoginPending_ && autoLogin_ && autoLogin_->GetCheck() && btnLogin_) {
    autoLoginPending_ = false;
    ui::Notification click;
    click.type = "click";
    click.sender = btnLogin_;
    SendNotify(click);
  }
}

void LoginDialog::ApplyTexts() {
  if (editUser_) editUser_->SetTipValue(ui::LoadString(kIdEmailHint));
  if (editPasswd_) editPasswd_->SetTipValue(ui::LoadString(kIdPasswordHint));
  if (savePassword_) savePassword_->SetText(ui::LoadString(kIdRememberPassword));
  if (autoLogin_) autoLogin_->SetText(ui::LoadString(kIdAutoLogin));
  if (btnLogin_) btnLogin_->SetText(ui::LoadString(kIdSignIn));

  // The check boxes keep the skin's widths in every language: they fit the
  // longest of the three texts ("Remember Password" and "Recordar
  // contraseña" were cut at the narrower widths once set per language).
  ConfigFile config(owner_->SettingsPath());
  config.Load();
  // A missing key leaves 0, so both boxes start unchecked.
  int save = 0, autoLogin = 0;
  config.GetInt("save_password", &save);
  config.GetInt("autologin", &autoLogin);
  if (savePassword_) savePassword_->SetCheck(save != 0, false);
  if (autoLogin_) autoLogin_->SetCheck(autoLogin != 0, false);
}

void LoginDialog::UpdateTooltips() {
  // The fill-in tooltip shows only while its field is empty.
  if (editUser_) editUser_->SetToolTip(editUser_->GetText().empty() ? ui::LoadString(kIdFillAccount) : "");
  if (editPasswd_)
    editPasswd_->SetToolTip(editPasswd_->GetText().empty() ? ui::LoadString(kIdFillPassword) : "");
}

void LoginDialog::ResetLoginButton() {
  if (!btnLogin_) return;
  btnLogin_->SetEnabled(true);
  btnLogin_->SetText(ui::LoadString(kIdSignIn));
}

void LoginDialog::Notify(ui::Notification& msg) {
  // The base window handles the message first.
  ui::Window::Notify(msg);
  if (msg.type == "click" && msg.sender == btnLogin_ && btnLogin_) {
    const bool sent = OnLogin();
    // A login answer under a box of OnLogin's may have closed the window.
    if (!IsWindowAlive()) return;
    // A sent attempt disables the button and shows the logging-in text until a text change resets
    // it; a refused attempt restores the button at once.
    if (sent) {
      btnLogin_->SetEnabled(false);
      btnLogin_->SetAttribute("disabledtextcolor", "#FFFFFFFF");
      btnLogin_->SetText(ui::LoadString(kIdLoggingIn));
    } else {
      ResetLoginButton();
    }
  } else if (msg.type == "textchanged") {
    // Emptying the account erases the saved account and password from the settings file and,
    // through the store, from the secret store, then clears the password field.
    if (editUser_ && editUser_->GetText().empty()) {
      ConfigFile config(owner_->SettingsPath());
      config.Load();
      config.SetString("user", "");
      if (auto store = PasswordStore::ForSettingsFile(config.path())) store->Save(config, "");
      config.SetString("pass", "");
      if (!config.Save())
        ReportSignInSettingsNotSaved(config.path(), config.error(), SignInSave::kAccountErasure, owner_->GetLangId());
      if (editPasswd_) editPasswd_->SetText("");
    }
    // Any text change, in either field, re-enables the sign-in button.
    ResetLoginButton();
    UpdateTooltips();
  } else if (msg.type == "selectchanged") {
    // Keeps automatic sign-in tied to a saved password: unchecking remember unchecks auto, and
    // checking auto checks remember.
    if (msg.sender == savePassword_ && savePassword_ && !savePassword_->GetCheck() && autoLogin_)
      autoLogin_->SetCheck(false);
    else if (msg.sender == autoLogin_ && autoLogin_ && autoLogin_->GetCheck() && savePassword_)
      savePassword_->SetCheck(true);
  }
}

// A modal OK box titled with the prompt text, in the owner's language.
int LoginDialog::Box(int textId) {
  return ui::MessageBox(GetHWND(), ui::LoadString(textId), ui::LoadString(kIdPrompt), ui::MB_OK,
                        owner_->GetLangId());
}

bool LoginDialog::OnLogin() {
  const int64_t now = rtc::TimeMillis();
  // Every click within 1000 ms of the previous one, taken or refused, moves lastClickMs_, so
  // steady clicking stays refused. For example: taken at 0, refused at 600, refused at 1500 (900
  // ms after 600), taken at 2600.
  if (hasClicked_ && now - lastClickMs_ < kDebounceMs) {
    lastClickMs_ = now;
    return false;
  }
  hasClicked_ = true;
  lastClickMs_ = now;

  const std::string account = editUser_ ? editUser_->GetText() : std::string();
  const std::string password = editPasswd_ ? editPasswd_->GetText() : std::string();
  // The checks run in this order; each failure shows one box and returns false, and the click
  // still counts for the debounce.
  if (account.empty()) return Box(kIdFillAccount), false;
  if (!IsValidEmail(account.c_str())) return Box(kIdAccountError), false;
  if (password.empty()) return Box(kIdFillPassword), false;
  // The minimum is six UTF-16 units, so a 6-character non-ASCII password passes even though it is
  // longer in bytes.
  if (Utf16Length(password) < kMinPasswordChars) return Box(kIdPasswordLength), false;

  account_ = account;
  if (password != password_) password_ = password;

  const bool save = savePassword_ && savePassword_->GetCheck();
  const bool autoLogin = autoLogin_ && autoLogin_->GetCheck();
  const std::string port = SignInPort();
  // The sign-in goes on whether or not its choices reach the file; the user
  // is told when they did not, once the connection is asked for, so an
  // automatic sign-in with nobody at the screen still signs in.
  std::string saveError;
  // The choices are written first and the file reloaded after, so the port write below keeps them.
  // Only the first error is kept for the report.
  SaveLoginAttempt(owner_->SettingsPath(), save, autoLogin, account_, &saveError);
  ConfigFile config(owner_->SettingsPath());
  config.Load();
  // The port is written only when the environment changed it.
  if (port != kDefaultServerPort) {
    config.SetString("server_port", port);
    if (!config.Save() && saveError.empty()) saveError = config.error();
  }
  std::string server;
  // A missing or empty server address falls back to the default.
  if (!config.GetString("server_addr", &server) || server.empty()) server = kDefaultServerAddr;
  loginServer_ = server;
  loginPort_ = port;
  owner_->OnSignInAttempt(save, autoLogin);
  // atoi cannot overflow here, since SignInPort returns at most 5 digits within 1..65535.
  owner_->ConnectServer(loginServer_, static_cast<uint16_t>(std::atoi(loginPort_.c_str())));
  if (!saveError.empty())
    ReportSignInSettingsNotSaved(owner_->SettingsPath(), saveError, SignInSave::kChoices, owner_->GetLangId());
  // Returns true even when saving failed, so Notify still disables the button.
  return true;
}

ui::LRESULT LoginDialog::MessageHandler(ui::UINT msg, ui::WPARAM wParam, ui::LPARAM lParam, bool& handled) {
  // Only key presses are handled; other messages return 0 with handled untouched.
  if (msg != ui::WM_KEYDOWN) return 0;
  // Alt+F4 quits the whole program rather than only closing the dialog.
  if (wParam == ui::VK_F4 && (lParam & ui::kKeyAltDown)) {
    handled = true;
    owner_->QuitProgram();
    return 1;
  }
  // Enter goes through Notify as a click, with the same debounce and checks as the button.
  if (wParam == ui::VK_RETURN && btnLogin_) {
    handled = true;
    ui::Notification click;
    click.type = "click";
    click.sender = btnLogin_;
    SendNotify(click);
    return 1;
  }
  return 0;
}

bool LoginDialog::ResponseDefaultKeyEvent(ui::WPARAM key) {
  // Enter activates the sign-in button; every other key returns false.
  if (key == ui::VK_RETURN && btnLogin_) {
    btnLogin_->Activate();
    return true;
  }
  return false;  // Escape does not close the sign-in
}

void LoginDialog::OnSysCommand(ui::WPARAM command, bool& handled) {
  // Only SC_CLOSE is taken; other commands leave handled unset.
  if (command != ui::SC_CLOSE) return;
  handled = true;
  Close(2);  // the owner ends the program, as for "closebtn"
}

}  // namespace tavrin
