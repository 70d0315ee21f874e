// SignInPart: the main window's sign-in and its connection to the server.
// It owns the sign-in window and is that window's owner, sends the login
// once a connection is up, keeps whether the user is signed in, and after a
// lost connection schedules the reconnects (ReconnectTimers, polled by the
// window's timer) and tells the user in the caption bar once losses come in
// a row. A sign-out (the user's, the server's, or a demanded new sign-in)
// ends the session and shows the sign-in window again; reconnection is held
// off only while that window is up. Everything runs on the UI thread except
// NoteConnection and serverConnected, which any thread may call.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <string>

#include "client/main_window/reconnect_timers.h"
#include "client/settings/client_settings.h"
#include "client/sign_in/login_dialog.h"
#include "sdk/include/qzt_api.h"
#include "ui/window_message.h"

namespace tavrin {

class SignInPart : public LoginOwner {
 public:
  // What the part needs of the window (UI thread).
  struct Port {
    // The SDK; null once released.
    std::function<QztApi*()> sdk;
    std::function<unsigned()> langId;
    // The main window, owner of the boxes about the session.
    std::function<ui::WindowHandle()> mainWindow;
    // Starts (true) or stops the window's timer that calls OnReconnectTimer.
    std::function<void(bool on)> pollReconnects;
    // The caption bar's line about the connection (empty: nothing to say).
    std::function<void(const std::string& text)> showConnectionState;
    // A box that closes by itself while roll-play runs.
    std::function<void(int textId)> rollPlayBox;
    // The server answered a login: the language is applied again and the
    // device tree hides, emptied, until showTree.
    std::function<void()> hideTree;
    std::function<void()> showTree;
    // A refused login closes the history window.
    std::function<void()> loginRefused;
    // Signed in as user: the window's label, messages and device list.
    std::function<void(const std::string& user)> signedIn;
    // The first sign-in after a lost connection reopens the view it ended.
    std::function<void()> resumeView;
    // Writes the sign-in's settings (and password) back.
    std::function<void()> saveSettings;
    // A sign-out begins: the window ends its view and other windows and
    // empties its tree; then, once the session is marked over, sessionEnded.
    std::function<void()> endingSession;
    std::function<void()> sessionEnded;
    // Hides the main window while the sign-in window runs, shows it again.
    std::function<void(bool show)> showMainWindow;
    // The sign-in window was closed after a sign-out: the program ends.
    std::function<void()> quit;
  };

  // `settings`: the window's, which a sign-in reads and fills in.
  SignInPart(Port port, ClientSettings& settings, std::string settingsPath);
  ~SignInPart() override;

  // ---- LoginOwner ----
  void GetServer(std::string* addr, std::string* port) override;
  unsigned GetLangId() const override { return port_.langId(); }
  std::string SettingsPath() const override { return settingsPath_; }
  void OnSignInAttempt(bool savePassword, bool autoLogin) override;
  void ConnectServer(const std::string& server, uint16_t port) override;
  void QuitProgram() override;

  // Any thread: the server connection came up (true) or went.
  void NoteConnection(bool up) { serverConnected_ = up; }
  bool serverConnected() const { return serverConnected_.load(); }

  // The server connection is up: sends the login (and asks once for the
  // latest version).
  void OnConnected();
  // The server connection is lost: a first sign-in failed, or a reconnect
  // is scheduled.
  void OnDisconnected();
  void OnReconnectTimer();
  void OnLoginResult(int code, const std::string& sessionId);
  void OnAccount(const AccountInfo& account);
  // The version check was answered.
  void VersionAnswered() { versionChecked_ = true; }
  void OnMustReLogin();
  void OnLogoutByServer(int reason);
  void SignOut();
  // Shows the sign-in window modally; returns its result (2: closed).
  int RunLoginWindow();
  // The SDK goes: no reconnect stays pending.
  void StopReconnecting() { reconnects_.CancelAll(); }

  LoginDialog* loginWindow() const { return login_.get(); }
  bool quitRequested() const { return quitRequested_; }
  bool loggedIn() const { return loggedIn_; }
  bool signingOut() const { return signingOut_; }
  const std::string& sessionId() const { return sessionId_; }
  const ReconnectTimers& reconnects() const { return reconnects_; }

 private:
  void SendLogin(QztApi& sdk);
  void TellLoginRefused(int code);
  void ShowConnectionState();
  int Box(ui::WindowHandle owner, const std::string& text) const;

  const Port port_;
  ClientSettings& settings_;
  const std::string settingsPath_;
  std::unique_ptr<LoginDialog> login_;
  ReconnectTimers reconnects_;
  std::atomic<bool> serverConnected_{true};
  bool firstLoginPending_ = true;
  bool versionChecked_ = false;
  bool signingOut_ = false;
  bool resumeAfterLogin_ = false;
  bool loggedIn_ = false;
  bool quitRequested_ = false;
  std::string sessionId_;
};

}  // namespace tavrin
