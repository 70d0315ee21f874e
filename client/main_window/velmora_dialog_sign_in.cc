// The main window's side of the sign-in (SignInPart): its timer for the
// reconnects, its caption line, and what it shows and clears as a session
// starts and ends.
#include "client/main_window/history_part.h"
#include "client/main_window/message_centre_bridge.h"
#include "client/main_window/sign_in_part.h"
#include "client/common/failure_notices.h"
#include "client/main_window/velmora_dialog.h"
#include "client/settings/password_store.h"
#include "ui/control.h"
#include "ui/virtual_tree.h"

namespace tavrin {
namespace {

constexpr unsigned kReconnectPollMs = 250;

}  // namespace

std::unique_ptr<SignInPart> VelmoraDialog::MakeSignIn() {
  SignInPart::Port port;
  port.sdk = [this] { return sdk_.get(); };
  port.langId = [this] { return langId_; };
  port.mainWindow = [this] { return GetHWND(); };
  port.pollReconnects = [this](bool on) {
    if (!on) KillTimer(kReconnectTimerId);
    else if (!HasTimer(kReconnectTimerId)) SetTimer(kReconnectTimerId, kReconnectPollMs);
  };
  port.showConnectionState = [this](const std::string& text) {
    ui::Control* label = FindControl("labelConnection");
    if (label && label->GetText() != text) label->SetText(text);
  };
  port.rollPlayBox = [this](int textId) { RollPlayBox(textId); };
  port.hideTree = [this] {
    ApplyLanguage();
    if (tree_.view()) tree_.view()->SetVisible(false);
    tree_.Clear();
  };
  port.showTree = [this] {
    if (tree_.view()) tree_.view()->SetVisible(true);
  };
  port.loginRefused = [this] {
    if (history_->window().IsVisible()) history_->window().Close(1);
  };
  port.signedIn = [this](const std::string& user) { ShowSignedIn(user); };
  port.resumeView = [this] { ResumeAfterSignIn(); };
  port.saveSettings = [this] {
    std::string error;
    if (passwords_ && !SaveAfterSignIn(SettingsPath(), settings_, *passwords_, &error))
      ReportSignInSettingsNotSaved(SettingsPath(), error, SignInSave::kChoices, langId_);
  };
  port.endingSession = [this] { ClearForSignOut(); };
  port.sessionEnded = [this] { messages_->SignedOut(); };
  // Shown again inside the loops of whatever boxes were up as the session
  // ended (Close's question, History's): they stay answerable over it.
  port.showMainWindow = [this](bool show) {
    if (show) ShowAgainUnderBoxesUp();
    else ShowWindow(false);
  };
  port.quit = [this] { RequestQuit(); };
  return std::make_unique<SignInPart>(std::move(port), settings_, SettingsPath());
}

bool VelmoraDialog::quitRequested() const { return signIn_->quitRequested(); }
void VelmoraDialog::QuitProgram() { signIn_->QuitProgram(); }
LoginDialog* VelmoraDialog::loginDialog() { return signIn_->loginWindow(); }
bool VelmoraDialog::serverConnected() const { return signIn_->serverConnected(); }
bool VelmoraDialog::loggedIn() const { return signIn_->loggedIn(); }
bool VelmoraDialog::signingOut() const { return signIn_->signingOut(); }
const ReconnectTimers& VelmoraDialog::reconnects() const { return signIn_->reconnects(); }

}  // namespace tavrin
