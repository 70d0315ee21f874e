// SignInPart: the login on each connection, the answers to it, sign-out,
// and the reconnects after a lost connection.
#include "client/main_window/sign_in_part.h"

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <utility>

#include "base/clock.h"
#include "client/common/client_log.h"
#include "client/common/failure_notices.h"
#include "client/main_window/main_window_text_ids.h"
#include "ui/message_box.h"
#include "ui/string_table.h"

namespace tavrin {

using namespace main_window_text;

SignInPart::SignInPart(Port port, ClientSettings& settings, std::string settingsPath)
    : port_(std::move(port)),
      settings_(settings),
      settingsPath_(std::move(settingsPath)),
      login_(std::make_unique<LoginDialog>(this)) {}

SignInPart::~SignInPart() = default;

int SignInPart::Box(ui::WindowHandle owner, const std::string& text) const {
  return ui::MessageBox(owner, text, ui::LoadString(kIdPrompt), ui::MB_OK, port_.langId());
}

// Either pointer may be null, and that value is then skipped.
void SignInPart::GetServer(std::string* addr, std::string* port) {
  if (addr) *addr = settings_.serverAddr;
  if (port) *port = settings_.serverPort;
}

void SignInPart::OnSignInAttempt(bool savePassword, bool autoLogin) {
  settings_.savePassword = savePassword;
  settings_.autoLogin = autoLogin;
  // Until SendLogin gets a result other than not-connected or already-logged-in, a disconnect
  // counts as a failed connect rather than a lost session.
  firstLoginPending_ = true;
}

void SignInPart::ConnectServer(const std::string& server, uint16_t port) {
  // Reconnections go where the sign-in went.
  settings_.serverAddr = server;
  // The port is kept as text in the settings, and OnReconnectTimer parses it back with atoi.
  settings_.serverPort = std::to_string(port);
  if (QztApi* sdk = port_.sdk()) sdk->Connect(server, port);
}

void SignInPart::QuitProgram() {
  quitRequested_ = true;
  // The same 2 that RunLoginWindow returns when the window cannot be made; SignOut treats a result
  // of 2 as quit.
  if (login_->IsWindowAlive()) login_->Close(2);
}

int SignInPart::RunLoginWindow() {
  // The password is filled in only when the user chose to save it.
  login_->SetLoginInfo(settings_.user, settings_.savePassword ? settings_.password : std::string());
  if (login_->Create(nullptr, ui::LoadString(kIdSignInTitle)) == 0) {
    LogError("login window could not be created");
    signingOut_ = false;
    // No window will close to clear signingOut_, so it is cleared here, and 2 makes SignOut quit.
    return 2;
  }
  login_->CenterWindow();
  // Notices are held while the modal window is up. Afterwards they go to the main window, except
  // on 2, when the program quits.
  HoldNotices();
  const int result = login_->ShowModal();
  // Reconnection is held off only while this window is up.
  signingOut_ = false;
  if (result != 2) SetNoticeOwner(port_.mainWindow());  // shows what was held
  return result;
}

void SignInPart::OnConnected() {
  QztApi* sdk = port_.sdk();
  if (!sdk) return;
  if (!versionChecked_) {
    // The version check is sent ahead of the login on this connection.
    sdk->CheckVersion(kAppVersion, "");
    LogInfo("send checkversion request.");
  }
  SendLogin(*sdk);
}

void SignInPart::SendLogin(QztApi& sdk) {
  // The sign-in window's account while it is up, else the saved one.
  LoginInfo info;
  if (login_->IsWindowAlive()) {
    login_->FillLoginInfo(&info.user, &info.password);
  } else {
    info.user = settings_.user;
    info.password = settings_.password;
  }
  info.version = kAppVersion;
  const int result = sdk.UserLogin(info);
  // Not connected: the user is told and the first attempt stays pending. Already logged in:
  // nothing changes. Any other result ends the first attempt; only success is logged.
  if (result == QZT_ERROR_NOT_CONNECTED) {
    Box(0, ui::LoadString(kIdFailedToConnect));
  } else if (result != QZT_ERROR_ALREADY_LOGIN) {
    if (result == QZT_ERROR_NONE) LogInfo("send login request.");
    firstLoginPending_ = false;
  }
}

void SignInPart::OnDisconnected() {
  if (firstLoginPending_) {
    // A disconnect during the first attempt is a failed connect: the user is told and no reconnect
    // is scheduled.
    port_.rollPlayBox(kIdFailedToConnect);
    // The attempt is over: the sign-in button must not stay disabled.
    if (login_->IsWindowAlive()) login_->ResetLoginButton();
    return;
  }
  // No reconnect while signing out or once the SDK is released.
  if (signingOut_ || !port_.sdk()) return;
  const int64_t delay = reconnects_.Schedule(rtc::TimeMillis());
  if (reconnects_.losses() > 1)
    LogInfo("server connection lost " + std::to_string(reconnects_.losses()) + " times in a row, next try in " +
         std::to_string(delay / 1000) + " s");
  // The next successful login resumes the view (see OnLoginResult).
  resumeAfterLogin_ = true;
  port_.pollReconnects(true);
  ShowConnectionState();
}

void SignInPart::OnReconnectTimer() {
  const int due = reconnects_.TakeDue(rtc::TimeMillis());
  // Several reconnects can fall due in one tick, and each gets its own Connect. The loop stops if
  // the SDK is released meanwhile.
  for (int i = 0; i < due; ++i) {
    QztApi* sdk = port_.sdk();
    if (!sdk) break;
    const int result = sdk->Connect(settings_.serverAddr,
                                    static_cast<uint16_t>(std::atoi(settings_.serverPort.c_str())));
    if (result != 0) LogError("Server Connect error:" + std::to_string(result));
  }
  // Polling stops only once nothing is pending.
  if (reconnects_.empty()) port_.pollReconnects(false);
  ShowConnectionState();
}

void SignInPart::ShowConnectionState() {
  std::string text;
  // One loss is routine: the reconnect follows in 5 s. From the second in
  // a row the user learns why nothing changes.
  if (reconnects_.losses() > 1 && !reconnects_.signedIn()) {
    if (const std::optional<int64_t> next = reconnects_.NextInMs(rtc::TimeMillis()))
      text = ui::LoadString(kIdNoConnectionNextTry) + " " + std::to_string((*next + 999) / 1000) + " s";
    else
      text = ui::LoadString(kIdSignInConnecting);
  }
  port_.showConnectionState(text);
}

void SignInPart::OnLoginResult(int code, const std::string& sessionId) {
  port_.hideTree();
  if (login_->IsWindowAlive()) login_->ResetLoginButton();
  if (code != kLoginSuccess) {
    LogError("login error:" + std::to_string(code));
    // This code retries the login with the saved account. If the SDK answers already-logged-in,
    // the tree is shown and the refusal is skipped.
    if (code == kLoginServerResult22) {
      LoginInfo info;
      info.user = settings_.user;
      info.password = settings_.password;
      info.version = kAppVersion;
      QztApi* sdk = port_.sdk();
      const int result = sdk ? sdk->UserLogin(info) : QZT_ERROR_NOT_CONNECTED;
      if (result == QZT_ERROR_ALREADY_LOGIN) {
        LogError("User has logged in already.");
        port_.showTree();
        return;
      }
      if (result == QZT_ERROR_NONE) LogInfo("send login request again.");
    } else {
      TellLoginRefused(code);
    }
    // Every other failure, including a retry that was sent, ends as refused.
    port_.loginRefused();
    port_.showTree();
    return;
  }

  LogInfo("login success.");
  loggedIn_ = true;
  // Notes the sign-in time, so a connection that then lasts kStableMs resets the backoff at its
  // next loss.
  reconnects_.SignedIn(rtc::TimeMillis());
  ShowConnectionState();
  if (login_->IsWindowAlive()) {
    // The account typed in the window is copied into the settings before it closes, so
    // saveSettings stores it.
    login_->FillLoginInfo(&settings_.user, &settings_.password);
    login_->Close(1);
  }
  port_.saveSettings();
  sessionId_ = sessionId;
  port_.signedIn(settings_.user);
  if (resumeAfterLogin_) {
    port_.resumeView();
    resumeAfterLogin_ = false;
  }
  port_.showTree();
}

void SignInPart::TellLoginRefused(int code) {
  if (code == kLoginFailed) {
    Box(login_->GetHWND(), ui::LoadString(kIdAccountError));
    return;
  }
  char text[256];
  std::snprintf(text, sizeof text, "%s:%d", ui::LoadString(kIdLoginError).c_str(), code);
  Box(login_->GetHWND(), text);
}

void SignInPart::OnAccount(const AccountInfo& account) {
  // The account's caller id replaces the session id the login result gave.
  sessionId_ = account.callerId;
}

void SignInPart::OnMustReLogin() {
  // The box comes before the sign-in window it explains, which stays up
  // (modal) until the user signs in again.
  Box(0, ui::LoadString(kIdMustReLogin));
  // The button is reset only when the window is visible.
  if (login_->IsWindowAlive() && login_->IsVisible()) login_->ResetLoginButton();
  if (loggedIn_) SignOut();
}

void SignInPart::OnLogoutByServer(int reason) {
  int textId = 0;
  // Other reasons sign out without a box.
  if (reason == kLogoutReason200) textId = kIdPasswordChanged;
  else if (reason == kLogoutReason1007 || reason == kLogoutReason1010) textId = kIdSignedInElsewhere;
  if (textId != 0) Box(port_.mainWindow(), ui::LoadString(textId));
  SignOut();
}

void SignInPart::SignOut() {
  port_.endingSession();
  // Set before Disconnect, so the disconnect it causes schedules no reconnect; CancelAll drops
  // those already pending.
  signingOut_ = true;
  loggedIn_ = false;
  reconnects_.CancelAll();
  port_.sessionEnded();
  if (QztApi* sdk = port_.sdk()) sdk->Disconnect();
  if (login_->IsWindowAlive()) return;  // that window's close clears signingOut_
  port_.showMainWindow(false);
  // A result of 2 (quit requested or the window could not be made) ends the program instead of
  // showing the main window again.
  if (RunLoginWindow() == 2) {
    port_.quit();
    return;
  }
  port_.showMainWindow(true);
}

}  // namespace tavrin
