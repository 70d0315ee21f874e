// The sign-in window over its real skin, with a fake owner: account and
// password rules, the debounce on the injectable clock, Return and Alt+F4 as
// key events, check-box coupling, the automatic sign-in once per run, and
// the opt.ini bytes an attempt writes.
#include "client/common/failure_notices.h"
#include "client/sign_in/login_dialog.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QKeyEvent>
#include <QTest>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "base/fake_clock.h"
#include "base/file_size_limit_test_support.h"
#include "client/settings/client_settings.h"
#include "client/testing/client_window_test_support.h"
#include "client/settings/config_file.h"
#include "client/testing/test_temp_dir.h"
#include "ui/check_box.h"
#include "ui/edit.h"
#include "ui/message_box.h"
#include "ui/resource_folder.h"
#include "ui/string_table.h"

namespace tavrin {
namespace {

// Records each call as a string so tests compare whole sequences: an attempt as two flag digits
// (save then auto, e.g. "10"), a connection as "server:port".
class FakeOwner : public LoginOwner {
 public:
  explicit FakeOwner(std::string ini) : ini_(std::move(ini)) {}
  // The tests expect connections to kDefaultServerAddr or opt.ini's server_addr, so a connection
  // to "from-settings" would show up as a mismatch.
  void GetServer(std::string* addr, std::string* port) override {
    *addr = "from-settings";
    *port = "443";
  }
  unsigned GetLangId() const override { return ui::kLangEnglish; }
  std::string SettingsPath() const override { return ini_; }
  void OnSignInAttempt(bool save, bool autoLogin) override {
    attempts.push_back(std::string(save ? "1" : "0") + (autoLogin ? "1" : "0"));
  }
  void ConnectServer(const std::string& server, uint16_t port) override {
    connects.push_back(server + ":" + std::to_string(port));
  }
  void QuitProgram() override { ++quits; }

  std::vector<std::string> attempts;
  std::vector<std::string> connects;
  int quits = 0;

 private:
  std::string ini_;
};

// The members are built in declaration order, so dir_ exists before owner_ takes its opt.ini path,
// and boxes_ and the fake clock are in place before any dialog opens.
class LoginDialogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ui::SetResourceFolder(TAVRIN_SKIN_DIR);
    ui::SetUILanguage(ui::kLangEnglish);
    // Keeps a port override set outside the test, or by a test that stopped early, from changing
    // the "443" the tests expect.
    unsetenv("TAVRIN_SERVER_PORT");
  }
  void WriteIni(const std::string& text) { WriteFileBytes(dir_.File("opt.ini"), text); }
  // EXPECT rather than ASSERT because this helper returns a value; a zero from Create means the
  // window was not made.
  std::unique_ptr<LoginDialog> Open() {
    auto dialog = std::make_unique<LoginDialog>(&owner_);
    EXPECT_NE(dialog->Create(nullptr, "Sign In"), 0u);
    return dialog;
  }
  static void Type(LoginDialog& d, const std::string& user, const std::string& password) {
    d.FindControl<ui::Edit>("editUser")->SetText(user);
    d.FindControl<ui::Edit>("editPasswd")->SetText(password);
  }

  TestTempDir dir_;
  FakeOwner owner_{dir_.File("opt.ini")};
  testing::RecordingBoxes boxes_;
  // Starts at 50000 ms and moves only by AdvanceMs, so each test sets the exact gap between
  // attempts.
  rtc::ScopedFakeClock clock_{50000};
};

// The table pins the rule: 11 digits starting with 1, or one '@' between a local part and a single
// lowercase domain label ending in .com/.org or a two-letter pair like .co.uk; "sub.host.com",
// ".info" and uppercase fail.
TEST(LoginAccountRuleTest, PhoneNumbersAndMailAddresses) {
  const struct {
    const char* account;
    bool valid;
  } cases[] = {
      {"13800138000", true},     {"1380013800", false},       {"23800138000", false},
      {"", false},               {"a.b-c_d@host.com", true},  {"user@host.co.uk", true},
      {"user@my-host_1.org", true}, {"user@sub.host.com", false}, {"user@host.c", false},
      {"user@host.info", false}, {"user@host.COM", false},    {"user@host.com.u", false},
      {"us er@host.com", false}, {"@host.com", false},        {"user@.com", false},
      {"a@b@host.com", false},   {"user@host.com.", false},   {"user@host.co.ukk", false},
  };
  for (const auto& c : cases) EXPECT_EQ(LoginDialog::IsValidEmail(c.account), c.valid) << c.account;
}

// The password minimum is counted in characters, not bytes: five two-byte characters (10 bytes)
// are refused like "12345", while "123456" passes; 200 bytes is still accepted.
TEST_F(LoginDialogTest, ChecksShowTheirBoxAndConnectNothing) {
  const struct {
    std::string user;
    std::string password;
    int boxId;  // 0: accepted
  } cases[] = {
      {"", "secret1", 118},
      {"not-an-account", "secret1", 103},
      {"user@host.com", "", 119},
      {"user@host.com", "12345", 124},
      {"user@host.com", "\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9", 124},  // 5 characters, 10 bytes
      {"user@host.com", "123456", 0},
      {"13800138000", std::string(200, 'p'), 0},
  };
  auto dialog = Open();
  size_t connects = 0;
  for (const auto& c : cases) {
    boxes_.Clear();
    // Two seconds between cases keeps the debounce from refusing any case, so only the checks
    // decide.
    clock_.AdvanceMs(2000);
    Type(*dialog, c.user, c.password);
    const bool ok = dialog->OnLogin();
    if (c.boxId == 0) {
      EXPECT_TRUE(ok) << c.user;
      EXPECT_TRUE(boxes_.Texts().empty()) << c.user;
      // The count is cumulative over accepted cases, so each accepted case must add exactly one
      // connection.
      EXPECT_EQ(owner_.connects.size(), ++connects);
    } else {
      EXPECT_FALSE(ok) << c.user << "/" << c.password;
      EXPECT_EQ(boxes_.Texts(), std::vector<std::string>{ui::LoadString(c.boxId)}) << c.user;
      EXPECT_EQ(owner_.connects.size(), connects);
    }
  }
}

// Gaps since the previous click are 500, 1000, 900, 1000 and 1 ms; the first click and the two
// 1000 ms gaps are accepted, giving three connections.
TEST_F(LoginDialogTest, EveryAttemptRestartsTheDebounce) {
  auto dialog = Open();
  Type(*dialog, "user@host.com", "secret1");
  const struct {
    int64_t atMs;
    bool accepted;
  } clicks[] = {{0, true}, {500, false}, {1500, true}, {2400, false}, {3400, true}, {3401, false}};
  int64_t now = 0;
  for (const auto& c : clicks) {
    clock_.AdvanceMs(c.atMs - now);
    now = c.atMs;
    EXPECT_EQ(dialog->OnLogin(), c.accepted) << c.atMs;
  }
  EXPECT_EQ(owner_.connects.size(), 3u);
}

TEST_F(LoginDialogTest, ReturnKeyPressSignsInOnceAndAltF4Quits) {
  auto dialog = Open();
  Type(*dialog, "user@host.com", "secret1");
  QWidget* edit = dialog->FindControl("editPasswd")->GetWidget();
  // A press, its auto-repeat and the release: one attempt.
  QTest::keyPress(edit, Qt::Key_Return);
  // The key press alone already switches the button to string 290 and disables it, before any
  // event pump.
  EXPECT_EQ(dialog->FindControl("btnLogin")->GetText(), ui::LoadString(290));
  EXPECT_FALSE(dialog->FindControl("btnLogin")->IsEnabled());
  // An auto-repeat press (last argument true) followed by the release must not start a second
  // attempt.
  QKeyEvent repeat(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier, "\r", true);
  QApplication::sendEvent(edit, &repeat);
  QTest::keyRelease(edit, Qt::Key_Return);
  testing::Pump();
  // No opt.ini was written here, so the connection goes to kDefaultServerAddr rather than the
  // owner's GetServer answer.
  EXPECT_EQ(owner_.connects, std::vector<std::string>{std::string(kDefaultServerAddr) + ":443"});

  // Only Alt+F4 ends the program; QuitProgram runs once.
  QTest::keyClick(edit, Qt::Key_F4);  // F4 alone is nothing
  EXPECT_EQ(owner_.quits, 0);
  QTest::keyClick(edit, Qt::Key_F4, Qt::AltModifier);
  EXPECT_EQ(owner_.quits, 1);
}

TEST_F(LoginDialogTest, AttemptWritesItsSettingsAndThePortOverride) {
  WriteIni("server_addr=127.0.0.1\r\n");
  // First pass without the override expects "443", second pass sets 5555; SetUp unsets it again if
  // an assertion leaves the loop early.
  for (const char* port : {"", "5555"}) {
    if (*port) setenv("TAVRIN_SERVER_PORT", port, 1);
    auto dialog = Open();
    dialog->FindControl<ui::CheckBox>("savepassword")->SetCheck(true);
    Type(*dialog, "user@host.com", "secret1");
    clock_.AdvanceMs(2000);
    ASSERT_TRUE(dialog->OnLogin());
    const std::string expectPort = *port ? port : "443";
    // Keys come out in alphabetical order, each ending "\r\n"; server_addr read from the file is
    // kept and is also the connection target.
    EXPECT_EQ(ReadFileBytes(dir_.File("opt.ini")),
              "appversion=1.4.0.7\r\nautologin=0\r\nsave_password=1\r\nserver_addr=127.0.0.1\r\nserver_port=" +
                  expectPort + "\r\nuser=user@host.com\r\n");
    EXPECT_EQ(owner_.connects.back(), "127.0.0.1:" + expectPort);
    // Save ticked, automatic sign-in not.
    EXPECT_EQ(owner_.attempts.back(), "10");
    std::string account, password;
    dialog->FillLoginInfo(&account, &password);
    EXPECT_EQ(account + "/" + password, "user@host.com/secret1");  // as typed; the SDK hashes it
  }
  unsetenv("TAVRIN_SERVER_PORT");
}

// A box that records how many connections the sign-in had asked for when it
// showed: a box shown before the connection is asked for holds an automatic
// sign-in with nobody at the screen.
class BoxesSeenAfterConnects : public ui::MessageBoxService {
 public:
  explicit BoxesSeenAfterConnects(const FakeOwner& owner) : owner_(owner) { ui::SetMessageBoxService(this); }
  ~BoxesSeenAfterConnects() override { ui::SetMessageBoxService(nullptr); }
  // Prefixes the connection count at the moment the box shows, so "1 ..." means the box came after
  // the first connection was asked for.
  int Show(const ui::MessageBoxRequest& request) override {
    shown.push_back(std::to_string(owner_.connects.size()) + " " + request.text);
    return ui::IDOK;
  }
  std::vector<std::string> shown;

 private:
  const FakeOwner& owner_;
};

// Settings that cannot be written (a full disk) hold up no sign-in: the
// connection is asked for first, then the user is told, once a run for the
// same reason, that the choices hold for this session only. An emptied
// account field that the file cannot forget says so in its own words.
TEST_F(LoginDialogTest, SettingsThatCannotBeWrittenAreToldOnceTheConnectionIsAskedFor) {
  // Both flags set, so Create starts the automatic sign-in with the info given by SetLoginInfo.
  WriteIni("autologin=1\r\nsave_password=1\r\n");
  const std::string ini = dir_.File("opt.ini");
  const std::string reason = ": cannot write: " + std::string(std::strerror(EFBIG));
  BoxesSeenAfterConnects boxes(owner_);
  // Small enough that every opt.ini write in this test fails with EFBIG, the reason the expected
  // text carries.
  tavrin::testing::ScopedFileSizeLimit full(8);
  LoginDialog dialog(&owner_);
  dialog.SetLoginInfo("user@host.com", "secret1");
  ASSERT_NE(dialog.Create(nullptr, "Sign In"), 0u);  // the automatic sign-in
  // The notices' owner, as the signed-in main window is.
  SetNoticeOwner(dialog.GetHWND());
  // The automatic sign-in connected during Create, with no box shown yet.
  EXPECT_EQ(owner_.connects.size(), 1u);
  testing::Pump();
  clock_.AdvanceMs(2000);
  ASSERT_TRUE(dialog.OnLogin());
  testing::Pump();
  EXPECT_EQ(owner_.connects.size(), 2u);
  // One box only, shown at count 1: the automatic sign-in's notice arrives on the pump after its
  // connection, and the second attempt's identical failure is not told again.
  EXPECT_EQ(boxes.shown, std::vector<std::string>{"1 " + ui::LoadString(397) + "\n" + ini + reason});

  auto* edit = dialog.FindControl<ui::Edit>("editUser");
  edit->SetText("x");
  // Emptying the account makes the dialog try to forget it in opt.ini; that write fails too, and
  // notice 398 differs from 397, so it shows, now at count 2.
  QTest::keyClick(edit->GetWidget(), Qt::Key_Backspace);
  testing::Pump();
  ASSERT_EQ(boxes.shown.size(), 2u);
  EXPECT_EQ(boxes.shown[1], "2 " + ui::LoadString(398) + "\n" + ini + reason);
  // Clears the notice owner so later tests do not point at this closed window.
  SetNoticeOwner(0);
}

TEST_F(LoginDialogTest, CheckBoxesAreCoupledAndClearingTheAccountForgetsIt) {
  WriteIni("pass=00112233\r\nuser=old@host.com\r\n");
  auto dialog = Open();
  auto* save = dialog->FindControl<ui::CheckBox>("savepassword");
  auto* autoLogin = dialog->FindControl<ui::CheckBox>("autologin");
  // Ticking automatic sign-in ticks save password; unticking save unticks automatic sign-in.
  autoLogin->SetCheck(true);
  EXPECT_TRUE(save->GetCheck());
  save->SetCheck(false);
  EXPECT_FALSE(autoLogin->GetCheck());

  auto* edit = dialog->FindControl<ui::Edit>("editUser");
  edit->SetText("x");
  dialog->FindControl<ui::Edit>("editPasswd")->SetText("secret1");
  // Backspace on "x" empties the account field, which clears user and pass in opt.ini and the
  // password field, and sets the tooltip to the empty-account text 118.
  QTest::keyClick(edit->GetWidget(), Qt::Key_Backspace);
  ConfigFile config(dir_.File("opt.ini"));
  ASSERT_TRUE(config.Load());
  std::string user = "?", pass = "?";
  config.GetString("user", &user);
  config.GetString("pass", &pass);
  EXPECT_EQ(user, "");
  EXPECT_EQ(pass, "");
  EXPECT_EQ(dialog->FindControl<ui::Edit>("editPasswd")->GetText(), "");
  EXPECT_EQ(edit->GetToolTip(), ui::LoadString(118));
}

TEST_F(LoginDialogTest, AutomaticSignInHappensOncePerRunAndLongPasswordsAreNotShown) {
  WriteIni("autologin=1\r\nsave_password=1\r\n");
  LoginDialog dialog(&owner_);
  dialog.SetLoginInfo("user@host.com", "secret1");
  ASSERT_NE(dialog.Create(nullptr, "Sign In"), 0u);
  EXPECT_EQ(owner_.connects.size(), 1u);
  dialog.Close(2);
  // Waits until the window is gone so the same object can be created again.
  ASSERT_TRUE(testing::PumpUntil([&] { return !dialog.IsWindowAlive(); }));
  // Five seconds keeps the debounce out of it: the second Create waits only because the automatic
  // sign-in already ran this process.
  clock_.AdvanceMs(5000);
  // Exactly 32 bytes is not kept, so the password field opens empty.
  dialog.SetLoginInfo("user@host.com", std::string(32, 'x'));
  ASSERT_NE(dialog.Create(nullptr, "Sign In"), 0u);
  EXPECT_EQ(owner_.connects.size(), 1u);  // waits for the user the second time
  EXPECT_EQ(dialog.FindControl<ui::Edit>("editPasswd")->GetText(), "");
}

}  // namespace
}  // namespace tavrin
