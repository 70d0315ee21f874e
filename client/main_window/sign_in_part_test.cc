// SignInPart through a recording window port and the fake SDK: the login on
// each connection, the answers to it, and the reconnects after a lost
// connection with their line in the caption bar.
#include "client/main_window/sign_in_part.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/fake_clock.h"
#include "client/testing/client_window_test_support.h"
#include "client/testing/fake_qzt_api.h"
#include "ui/string_table.h"

namespace tavrin {
namespace {

// These must be the string-table ids SignInPart shows; the tests compare the texts loaded for
// them, not the ids.
constexpr int kIdFailedToConnect = 179;
constexpr int kIdAccountError = 103;
constexpr int kIdLoginError = 181;
constexpr int kIdNoConnectionNextTry = 359;

class SignInPartTest : public ::testing::Test {
 protected:
  SignInPartTest() {
    sdk_.answerLogin = false;
    settings_.user = "ann@example.com";
    settings_.password = "secret";
    settings_.serverAddr = "127.0.0.1";
    settings_.serverPort = "7100";
    // The login and connect calls asserted below are built from these settings, so a test can read
    // the user, password, address and port in the fake SDK's call log.
    part_ = std::make_unique<SignInPart>(Port(), settings_, "/tmp/opt.ini");
  }

  SignInPart::Port Port() {
    SignInPart::Port port;
    // Setting sdkGone_ makes the port report a released SDK (null) without destroying the fake.
    port.sdk = [this]() -> QztApi* { return sdkGone_ ? nullptr : &sdk_; };
    port.langId = [] { return 1033u; };
    port.mainWindow = [] { return ui::WindowHandle{}; };
    port.pollReconnects = [this](bool on) { Step(on ? "poll" : "stop polling"); };
    port.showConnectionState = [this](const std::string& text) { caption_ = text; };
    port.rollPlayBox = [this](int textId) { Step("box " + std::to_string(textId)); };
    port.hideTree = [this] { Step("hide tree"); };
    port.showTree = [this] { Step("show tree"); };
    port.loginRefused = [this] { Step("refused"); };
    port.signedIn = [this](const std::string& user) { Step("signed in " + user); };
    port.resumeView = [this] { Step("resume"); };
    port.saveSettings = [this] { Step("save"); };
    port.endingSession = [this] { Step("ending"); };
    port.sessionEnded = [this] { Step("ended"); };
    port.showMainWindow = [this](bool show) { Step(show ? "show" : "hide"); };
    port.quit = [this] { Step("quit"); };
    return port;
  }
  void Step(const std::string& step) { steps_.push_back(step); }
  // std::exchange hands back the steps recorded so far and empties the list, so each assertion
  // sees only what happened since the last take.
  std::vector<std::string> TakeSteps() { return std::exchange(steps_, {}); }
  // The first sign-in: connected, login sent and accepted.
  void SignIn() {
    // SignIn ends with nothing recorded, so the tests that call it see only the steps and SDK
    // calls of the loss that follows.
    part_->OnConnected();
    part_->OnLoginResult(kLoginSuccess, "session-9");
    TakeSteps();
    sdk_.ClearCalls();
  }

  // Reconnect due times are read from this fake clock, which moves only when a test advances it,
  // so the expected delays come out exact.
  rtc::ScopedFakeClock clock_{100000};
  testing::RecordingBoxes boxes_;
  FakeQztApi sdk_;
  bool sdkGone_ = false;
  ClientSettings settings_;
  std::vector<std::string> steps_;
  // Starting from a non-empty line lets a test tell an empty caption that was shown apart from a
  // caption that was never set.
  std::string caption_ = "untouched";
  std::unique_ptr<SignInPart> part_;
};

TEST_F(SignInPartTest, AConnectionSendsTheSavedAccountAndAsksForTheVersionUntilAnswered) {
  part_->OnConnected();
  // On the first connection the version check goes out before the login. It is sent again on every
  // connection until VersionAnswered.
  EXPECT_EQ(sdk_.Calls(), (std::vector<std::string>{"CheckVersion 1.4.0.7", "UserLogin ann@example.com secret 1.4.0.7"}));
  part_->VersionAnswered();
  sdk_.ClearCalls();
  part_->OnConnected();
  EXPECT_EQ(sdk_.Calls(), (std::vector<std::string>{"UserLogin ann@example.com secret 1.4.0.7"}));
  sdkGone_ = true;
  sdk_.ClearCalls();
  part_->OnConnected();
  EXPECT_TRUE(sdk_.Calls().empty()) << "no SDK call once it is released";
}

TEST_F(SignInPartTest, ALoginThatCannotBeSentIsToldAndItsLostConnectionIsNotRetried) {
  sdk_.SetResult("UserLogin", QZT_ERROR_NOT_CONNECTED);
  part_->OnConnected();
  EXPECT_EQ(boxes_.Texts(), std::vector<std::string>{ui::LoadString(kIdFailedToConnect)});
  part_->OnDisconnected();
  // The lost connection gives a box through rollPlayBox and no reconnect, because the first
  // sign-in has not succeeded yet.
  EXPECT_EQ(TakeSteps(), std::vector<std::string>{"box 179"}) << "the first sign-in is still pending";
  EXPECT_TRUE(part_->reconnects().empty());
}

TEST_F(SignInPartTest, TheLoginsAnswers) {
  const struct {
    const char* what;
    int code;
    std::vector<std::string> steps;
    std::vector<std::string> boxes;
    bool loggedIn;
  } cases[] = {
      {"accepted", kLoginSuccess, {"hide tree", "save", "signed in ann@example.com", "show tree"}, {}, true},
      {"refused", kLoginFailed, {"hide tree", "refused", "show tree"}, {ui::LoadString(kIdAccountError)}, false},
      {"another failure", 5, {"hide tree", "refused", "show tree"}, {ui::LoadString(kIdLoginError) + ":5"}, false},
      {"the server's 22, asked again", kLoginServerResult22, {"hide tree", "refused", "show tree"}, {}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    boxes_.Clear();
    sdk_.ClearCalls();
    // Each case gets a new part, so loggedIn and sessionId start unset, and no OnConnected comes
    // first.
    part_ = std::make_unique<SignInPart>(Port(), settings_, "/tmp/opt.ini");
    part_->OnLoginResult(c.code, "session-9");
    EXPECT_EQ(TakeSteps(), c.steps);
    EXPECT_EQ(boxes_.Texts(), c.boxes);
    EXPECT_EQ(part_->loggedIn(), c.loggedIn);
    EXPECT_EQ(part_->sessionId(), c.loggedIn ? "session-9" : "");
    // Of these answers, only the server's 22 makes the part send the login again.
    EXPECT_EQ(sdk_.Count("UserLogin"), c.code == kLoginServerResult22 ? 1 : 0);
  }
}

// When the re-sent login returns already-logged-in, the tree is hidden and shown again, with no
// refusal and no box.
TEST_F(SignInPartTest, TheServers22OnASignedInAccountOnlyShowsTheTree) {
  sdk_.SetResult("UserLogin", QZT_ERROR_ALREADY_LOGIN);
  part_->OnLoginResult(kLoginServerResult22, "");
  EXPECT_EQ(TakeSteps(), (std::vector<std::string>{"hide tree", "show tree"}));
  EXPECT_TRUE(boxes_.Texts().empty());
}

TEST_F(SignInPartTest, ALostConnectionReconnectsWhenDueAndTheNextSignInResumesTheView) {
  SignIn();
  part_->OnDisconnected();
  EXPECT_EQ(TakeSteps(), std::vector<std::string>{"poll"});
  EXPECT_EQ(caption_, "") << "one loss is routine";
  // One millisecond before the delay ends, the timer tick must not reconnect; the tick after the
  // last millisecond must.
  clock_.AdvanceMs(ReconnectTimers::kDelayMs - 1);
  part_->OnReconnectTimer();
  EXPECT_TRUE(sdk_.Calls().empty()) << "not due yet";
  clock_.AdvanceMs(1);
  part_->OnReconnectTimer();
  EXPECT_EQ(sdk_.Calls(), std::vector<std::string>{"Connect 127.0.0.1:7100"});
  // Once the reconnect has gone out, the window's timer is stopped; OnDisconnected started it with
  // "poll".
  EXPECT_EQ(TakeSteps(), std::vector<std::string>{"stop polling"});
  part_->OnLoginResult(kLoginSuccess, "session-10");
  EXPECT_EQ(TakeSteps(),
            (std::vector<std::string>{"hide tree", "save", "signed in ann@example.com", "resume", "show tree"}));
  part_->OnLoginResult(kLoginSuccess, "session-11");
  EXPECT_EQ(TakeSteps(), (std::vector<std::string>{"hide tree", "save", "signed in ann@example.com", "show tree"}))
      << "only the first sign-in after the loss resumes";
}

TEST_F(SignInPartTest, LossesInARowAreToldInTheCaptionUntilASignIn) {
  SignIn();
  part_->OnDisconnected();
  clock_.AdvanceMs(ReconnectTimers::kDelayMs);
  part_->OnReconnectTimer();
  part_->OnDisconnected();  // the reconnect's connection is lost too
  // The second loss in a row puts the line in the caption, with the 10 s left until the next try.
  EXPECT_EQ(caption_, ui::LoadString(kIdNoConnectionNextTry) + " 10 s");
  clock_.AdvanceMs(2500);
  part_->OnReconnectTimer();
  // 2500 ms later, 7.5 s remain and the line shows 8 s, not 7.
  EXPECT_EQ(caption_, ui::LoadString(kIdNoConnectionNextTry) + " 8 s");
  part_->OnLoginResult(kLoginSuccess, "session-10");
  EXPECT_EQ(caption_, "");
}

TEST_F(SignInPartTest, NoReconnectAfterTheSdkIsReleased) {
  SignIn();
  part_->OnDisconnected();
  part_->StopReconnecting();
  // Advancing by the longest delay passes any due time, so a reconnect still scheduled would have
  // fired on this tick.
  clock_.AdvanceMs(ReconnectTimers::kMaxDelayMs);
  part_->OnReconnectTimer();
  EXPECT_TRUE(sdk_.Calls().empty());

  sdkGone_ = true;
  part_->OnDisconnected();
  EXPECT_TRUE(part_->reconnects().empty()) << "no SDK to reconnect";
}

TEST_F(SignInPartTest, TheSignInWindowsConnectionIsWhereReconnectsGo) {
  // ConnectServer stores the address and port (the port as text) in the settings that later
  // reconnects read, then connects.
  part_->ConnectServer("127.0.0.2", 7200);
  EXPECT_EQ(settings_.serverAddr, "127.0.0.2");
  EXPECT_EQ(settings_.serverPort, "7200");
  EXPECT_EQ(sdk_.Calls(), std::vector<std::string>{"Connect 127.0.0.2:7200"});
  std::string addr, port;
  part_->GetServer(&addr, &port);
  EXPECT_EQ(addr + ":" + port, "127.0.0.2:7200");
  part_->OnSignInAttempt(true, false);
  EXPECT_TRUE(settings_.savePassword);
  EXPECT_FALSE(settings_.autoLogin);
}

}  // namespace
}  // namespace tavrin
