// The main window's menu wiring: btnMenu opens the menu; the settings,
// feedback and upgrade messages open their windows over the main window; the
// SDK's upload result reaches the feedback window on the UI thread, and only
// for its own request; a language chosen in settings re-texts the window; a
// brand page no program takes is told over the window.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QTimer>
#include <QWidget>

#include <cstdlib>
#include <functional>

#include "base/fake_clock.h"
#include "client/common/desktop_services.h"
#include "client/menu/res_menu.h"
#include "client/testing/client_window_test_support.h"
#include "client/settings/config_file.h"
#include "client/testing/fake_qzt_api.h"
#include "client/sign_in/login_dialog.h"
#include "client/testing/recording_desktop.h"
#include "client/testing/test_temp_dir.h"
#include "client/main_window/velmora_dialog.h"
#include "client/common/window_messages.h"
#include "ui/check_box.h"
#include "ui/edit.h"
#include "ui/messages.h"
#include "ui/resource_folder.h"
#include "ui/string_table.h"
#include "ui/virtual_tree.h"
#include "ui/window_host.h"

namespace tavrin {
namespace {

using testing::PumpUntil;
using testing::RecordingDesktop;

// The visible window of a class, or null.
ui::Window* OpenWindow(const char* className) {
  // Only a visible top-level widget that is a ui::WindowHost counts, so a hidden or closing window
  // reads as null and tests can wait for a close by polling for nullptr.
  for (QWidget* widget : QApplication::topLevelWidgets())
    if (widget->isVisible() && widget->objectName() == className)
      if (auto* host = dynamic_cast<ui::WindowHost*>(widget)) return host->GetOwner();
  return nullptr;
}

// Sends the notify a user's action would raise; menu items take "itemclick" instead of "click". A
// missing control fails the test, but the ASSERT only returns from Click, so the caller carries
// on.
void Click(ui::Window& window, const char* name, const char* type = "click") {
  ui::Control* control = window.FindControl(name);
  ASSERT_NE(control, nullptr) << name;
  window.SendNotify(control, type);
}

// Each test starts from a signed-in main window over a fake SDK, with one offline device "300"
// listed and the fake's file upload answering 77.
class MainMenuTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ui::SetResourceFolder(TAVRIN_SKIN_DIR);
    ui::SetUILanguage(ui::kLangEnglish);
    // Cleared so a value from the running environment cannot reach the window under test.
    unsetenv("TAVRIN_SERVER_PORT");
    // Points the config home into the temp dir, so nothing outside it is read or written.
    setenv("XDG_CONFIG_HOME", dir_.File("config").c_str(), 1);
    // opt.ini gives English and the server address that the upload test reads back through
    // mainPort().
    WriteFileBytes(dir_.File("opt.ini"), "language=en\r\nserver_addr=127.0.0.1\r\n");
    DeviceInfo device;
    device.cid = "300";
    device.type = 1;
    device.status.cid = "300";
    fake_->devices["300"] = device;  // offline
    // 77 is the request the feedback upload gets; the upload test delivers a result for 78 first,
    // which must be ignored, then for 77.
    fake_->SetResult("HttpPostFile", 77);
    SignIn();
  }
  void TearDown() override {
    dialog_.reset();
    // The UI language is process-wide and the language test switches it to Spanish, so it is put
    // back for the next test.
    ui::SetUILanguage(ui::kLangEnglish);
  }

  void SignIn() {
    VelmoraDialogOptions options;
    options.workingDirectory = dir_.path();
    // The window gets the fixture's fake, which fakeOwner_ keeps alive; it is declared before
    // dialog_, so it is destroyed after it.
    options.makeSdk = [this] { return QztApiHandle(fake_); };
    options.openDatabase = false;
    // Given here, the menu uses this name instead of the program's own name plus ".dmp".
    options.crashReportName = "tavrin-test.dmp";
    dialog_ = std::make_unique<VelmoraDialog>(std::move(options));
    // Create runs the sign-in window and only returns once it is done, so its answer must be
    // queued on a timer before Create is called.
    QTimer::singleShot(0, [this] {
      LoginDialog* login = dialog_->loginDialog();
      const ui::WindowHandle handle = login->GetHWND();
      login->FindControl<ui::Edit>("editUser")->SetText("user@host.com");
      login->FindControl<ui::Edit>("editPasswd")->SetText("secret1");
      login->SendNotify(login->FindControl("btnLogin"), "click");
      // The handle is captured rather than the window, so closing it after eight seconds touches
      // nothing if sign-in has already ended it.
      QTimer::singleShot(8000, [handle] { ui::PostMessage(handle, ui::WM_CLOSE, 2, 0); });
    });
    ASSERT_NE(dialog_->Create(nullptr, "Orvane"), 0u);
    ASSERT_TRUE(dialog_->loggedIn());
    // An empty first row means the device list has not arrived yet; waiting here makes every test
    // start with the tree filled.
    ASSERT_TRUE(PumpUntil([&] { return TreeText() != ""; }));
  }
  std::string TreeText() const {
    auto* tree = dialog_->FindControl<ui::VirtualTree>("treeScene");
    return tree && tree->GetCount() > 0 ? tree->GetRow(0)->text : std::string();
  }
  // Sends `msg` to the main window; `inWindow` runs once the window of
  // `className` is up (it is closed with 2 if still open afterwards).
  void RunModal(ui::UINT msg, const char* className, std::function<void(ui::Window&)> inWindow) {
    // SendMessage below blocks while the window runs modal, so this timer fires inside that
    // window's loop; seen records that the callback got as far as finding the window.
    bool seen = false;
    QTimer::singleShot(0, [&] {
      // An ASSERT failure here only leaves the lambda, with seen still false, so the EXPECT after
      // SendMessage names the class that never opened.
      ASSERT_TRUE(PumpUntil([&] { return OpenWindow(className) != nullptr; }));
      seen = true;
      ui::Window* window = OpenWindow(className);
      // The handle is taken before inWindow runs, because inWindow may itself close the window.
      const ui::WindowHandle handle = window->GetHWND();
      inWindow(*window);
      ui::PostMessage(handle, ui::WM_CLOSE, 2, 0);  // a stale handle names no window
    });
    dialog_->SendMessage(msg, 0, 0);
    EXPECT_TRUE(seen) << className;
  }
  void Deliver(std::function<void(QztCallback*)> event) {
    // Flush runs the queued SDK callback and Pump runs the UI-thread work it posted, so its
    // effects are visible once Deliver returns.
    fake_->Deliver(std::move(event));
    fake_->Flush();
    testing::Pump();
  }

  TestTempDir dir_;
  // The window's clock stands still unless a test advances it, as the sign-out test does to get
  // past the sign-in button's debounce.
  rtc::ScopedFakeClock clock_{100000};
  testing::RecordingBoxes boxes_;
  RecordingDesktop desktop_;
  std::unique_ptr<FakeQztApi> fakeOwner_ = std::make_unique<FakeQztApi>();
  FakeQztApi* fake_ = fakeOwner_.get();
  std::unique_ptr<VelmoraDialog> dialog_;
};

TEST_F(MainMenuTest, MenuButtonOpensTheMenu) {
  ASSERT_EQ(OpenWindow("ResMenu"), nullptr);
  Click(*dialog_, "btnMenu");
  ASSERT_TRUE(PumpUntil([] { return OpenWindow("ResMenu") != nullptr; }));
  OpenWindow("ResMenu")->Close(2);
  EXPECT_TRUE(PumpUntil([] { return OpenWindow("ResMenu") == nullptr; }));
}

// "About us" with no program to take the page: the menu closes and the
// main window says so, with the address.
TEST_F(MainMenuTest, AboutUsWithNoProgramForThePageIsToldOverTheMainWindow) {
  // The desktop now refuses every URL, which sends the menu down its no-program path.
  desktop_.opensUrls = false;
  Click(*dialog_, "btnMenu");
  ASSERT_TRUE(PumpUntil([] { return OpenWindow("ResMenu") != nullptr; }));
  Click(*OpenWindow("ResMenu"), "menu_b", "itemclick");
  ASSERT_TRUE(PumpUntil([&] { return !boxes_.Shown().empty(); }));
  EXPECT_TRUE(PumpUntil([] { return OpenWindow("ResMenu") == nullptr; }));
  const ui::MessageBoxRequest box = boxes_.Shown()[0];
  // The box shows the notice text, a newline, then the brand page's address.
  EXPECT_EQ(box.text, ui::LoadString(kNoWebPageOpenerTextId) + "\n" + kBrandPageIntl);
  EXPECT_EQ(box.owner, dialog_->GetHWND());
  // The URL is still offered to the desktop exactly once before the refusal is told.
  EXPECT_EQ(desktop_.urls, std::vector<std::string>{kBrandPageIntl});
}

TEST_F(MainMenuTest, SettingsOpensOverTheMainWindowAndCloses) {
  RunModal(WM_SHOW_SETTING, "SettingDialog", [&](ui::Window& window) {
    EXPECT_EQ(window.GetHostWidget()->windowTitle().toStdString(), ui::LoadString(190));
  });
  EXPECT_EQ(OpenWindow("SettingDialog"), nullptr);
}

TEST_F(MainMenuTest, UpgradeShowsTheAnnouncedVersionAndHandsItsUrlToTheDesktop) {
  auto* version = new VersionInfo;
  version->version = "2.0.1";
  version->url = "https://downloads.example.com/tavrin-2.0.1.deb";
  // The version has to be announced before the upgrade window opens, because that window takes its
  // url from it.
  dialog_->SendMessage(WM_VERSION_INFO, ui::WPARAM(version), 0);
  RunModal(WM_SHOW_UPGRADE, "UpgradeDialog", [&](ui::Window& window) { Click(window, "btnUpgrade"); });
  EXPECT_EQ(desktop_.urls, std::vector<std::string>{"https://downloads.example.com/tavrin-2.0.1.deb"});
}

TEST_F(MainMenuTest, UploadResultReachesTheFeedbackWindowOnlyForItsRequest) {
  EXPECT_EQ(dialog_->mainPort().GetServerAddr(), "127.0.0.1");
  // 0 stands for no feedback window.
  EXPECT_EQ(dialog_->feedbackWindow(), 0u);
  bool closedByResult = false;
  RunModal(WM_SHOW_FEEDBACK, "FeedbackDialog", [&](ui::Window& window) {
    EXPECT_EQ(dialog_->feedbackWindow(), window.GetHWND());
    window.FindControl("inputedit")->SetText("The live view stops.");
    Click(window, "btsubmit");
    EXPECT_EQ(fake_->Count("HttpPostFile"), 1);
    Deliver([](QztCallback* c) { c->OnHttpDone({200, 78, "{\"ret\":0}"}); });
    // The 78 result belongs to another request: the window must stay open and no box may appear.
    EXPECT_TRUE(window.IsWindowAlive()) << "another request's result closed the window";
    EXPECT_TRUE(boxes_.Texts().empty());
    const ui::WindowHandle handle = window.GetHWND();
    Deliver([](QztCallback* c) { c->OnHttpDone({200, 77, "{\"ret\":0}"}); });
    // Only the result for 77 closes the window; its handle is polled until it no longer names a
    // window.
    closedByResult = PumpUntil([&] { return !ui::IsWindow(handle); });
  });
  EXPECT_TRUE(closedByResult);
  EXPECT_EQ(boxes_.Texts(), std::vector<std::string>{ui::LoadString(260)});
  // After the close the main window no longer hands out the old feedback handle.
  EXPECT_EQ(dialog_->feedbackWindow(), 0u);
  // A late result names no window and is dropped.
  Deliver([](QztCallback* c) { c->OnHttpDone({200, 77, "{\"ret\":0}"}); });
  // Still exactly the one box from the 77 result.
  EXPECT_EQ(boxes_.Texts().size(), 1u);
}

TEST_F(MainMenuTest, LanguageChosenInSettingsRetextsTheMainWindowAndTree) {
  const std::string offlineEn = TreeText();
  ASSERT_EQ(dialog_->FindControl("btnMenu")->GetText(), ui::LoadString(224, ui::kLangEnglish));
  RunModal(WM_SHOW_SETTING, "SettingDialog", [&](ui::Window& window) {
    Click(window, "spanish");
    Click(window, "btnsave");
  });
  EXPECT_EQ(dialog_->FindControl("btnMenu")->GetText(), ui::LoadString(224, ui::kLangSpanish));
  // Guards the test: if both strings were equal, the button check above would prove nothing.
  EXPECT_NE(ui::LoadString(224, ui::kLangSpanish), ui::LoadString(224, ui::kLangEnglish));
  // The offline device row's text is language-dependent, so a retexted tree differs from the
  // English text read at the start.
  EXPECT_NE(TreeText(), offlineEn);
  EXPECT_EQ(dialog_->mainPort().GetLanguageId(), ui::kLangSpanish);
  // The setting keeps the code "sp", not the numeric id that GetLanguageId returns.
  EXPECT_EQ(dialog_->settings().language, "sp");

  // Pumped first so the grab shows the repainted Spanish texts.
  testing::Pump();
  const QString path = QDir(TAVRIN_SCREENSHOT_DIR).filePath("client_main_window_sp.png");
  EXPECT_TRUE(dialog_->GetHostWidget()->grab().save(path));
  EXPECT_GT(QFileInfo(path).size(), 0);
}

TEST_F(MainMenuTest, SettingsActOnTheRunningWindowAndOutliveTheNextSignIn) {
  const std::string pictures = dir_.File("new pictures");
  // The folder picker is answered with this path; the settings store it with a trailing "/".
  desktop_.chosen = pictures;
  RunModal(WM_SHOW_SETTING, "SettingDialog", [&](ui::Window& window) {
    Click(window, "setpicfolder");
    window.FindControl<ui::CheckBox>("checkrollplay")->SetCheck(true, false);
    window.FindControl("rollplayedit")->SetText("12");
    window.FindControl<ui::CheckBox>("checkautorun")->SetCheck(true, false);
    window.FindControl<ui::CheckBox>("checkautologin")->SetCheck(true, false);
    Click(window, "btnsave");
  });
  EXPECT_EQ(dialog_->settings().picPath, pictures + "/");
  EXPECT_TRUE(dialog_->settings().autorun);
  EXPECT_TRUE(dialog_->settings().autoLogin);
  EXPECT_TRUE(dialog_->settings().rollPlay);
  EXPECT_EQ(dialog_->settings().rollPlayInterval, "12");
  // Saving with roll-play checked starts it on the running window at once, timer included, without
  // waiting for a new sign-in.
  EXPECT_TRUE(dialog_->rollplaying());
  EXPECT_TRUE(dialog_->HasTimer(VelmoraDialog::kRollplayTimerId));

  // A reconnect signs in again and writes the settings it holds.
  Deliver([](QztCallback* c) { c->OnLoginResult(0, "session-2"); });
  // The file is read back from disk after the second sign-in, which must have written the new
  // values rather than the ones it started with.
  ConfigFile ini(dir_.File("opt.ini"));
  ASSERT_TRUE(ini.Load());
  const auto value = [&](const char* key) {
    std::string text;
    ini.GetString(key, &text);
    return text;
  };
  EXPECT_EQ(value("picpath"), pictures + "/");
  EXPECT_EQ(value("rollplay"), "1");
  EXPECT_EQ(value("rollplayinterval"), "12");
  EXPECT_EQ(value("autorun"), "1");
  EXPECT_EQ(value("autologin"), "1");

  // Switched off again, they stay off past the next sign-in too.
  RunModal(WM_SHOW_SETTING, "SettingDialog", [&](ui::Window& window) {
    window.FindControl<ui::CheckBox>("checkautorun")->SetCheck(false, false);
    window.FindControl<ui::CheckBox>("checkautologin")->SetCheck(false, false);
    Click(window, "btnsave");
  });
  // A third sign-in must keep the switched-off values instead of restoring the old ones.
  Deliver([](QztCallback* c) { c->OnLoginResult(0, "session-3"); });
  ASSERT_TRUE(ini.Load());
  EXPECT_EQ(value("autorun"), "0");
  EXPECT_EQ(value("autologin"), "0");
}

TEST_F(MainMenuTest, AServerSignOutClosesTheFeedbackWindow) {
  bool closedUnderSignIn = false;
  // The server's sign-out runs the sign-in window modal over the feedback
  // window; this answers it once it is up.
  QTimer signIn;
  // The sign-in window opens modal from inside Deliver, so the test can only reach it by polling
  // from a timer.
  signIn.setInterval(20);
  QObject::connect(&signIn, &QTimer::timeout, [&] {
    LoginDialog* login = dialog_->loginDialog();
    if (!login->IsWindowAlive() || !login->IsVisible()) return;
    // Stopped before pumping, so the timer cannot fire again inside its own callback.
    signIn.stop();
    // The feedback window has to be gone while the sign-in window is still up.
    closedUnderSignIn = PumpUntil([] { return OpenWindow("FeedbackDialog") == nullptr; });
    // Advanced 2000 ms so the click is not dropped as a repeat of the earlier sign-in.
    clock_.AdvanceMs(2000);  // past the sign-in button's debounce
    login->FindControl<ui::Edit>("editUser")->SetText("user@host.com");
    login->FindControl<ui::Edit>("editPasswd")->SetText("secret1");
    login->SendNotify(login->FindControl("btnLogin"), "click");
  });
  RunModal(WM_SHOW_FEEDBACK, "FeedbackDialog", [&](ui::Window&) {
    signIn.start();
    Deliver([](QztCallback* c) { c->OnLogoutByServer(14); });  // password changed
  });
  EXPECT_TRUE(closedUnderSignIn);
  // Answering the sign-in window leaves the main window signed in again, with no feedback window
  // held.
  EXPECT_TRUE(dialog_->loggedIn());
  EXPECT_EQ(dialog_->feedbackWindow(), 0u);
}

}  // namespace
}  // namespace tavrin
