// Each language's texts fit the controls that show them in the sign-in
// window, the menu and the settings, feedback and upgrade windows; a picture
// of each in each language is kept in the build folder for review.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "client/testing/dialog_test_fakes.h"
#include "client/menu/feedback_dialog.h"
#include "client/sign_in/login_dialog.h"
#include "client/menu/res_menu.h"
#include "client/menu/setting_dialog.h"
#include "client/testing/text_fit_test_support.h"
#include "client/menu/upgrade_dialog.h"
#include "ui/messages.h"
#include "ui/string_table.h"

namespace tavrin {
namespace {

using testing::CutText;
using testing::CutTexts;
using testing::DialogTest;
using testing::PumpUntil;

// Pairs the code written to the settings file with the id passed to SetUILanguage, so both agree
// on each pass.
struct Language {
  const char* code;  // opt.ini's "language"
  unsigned id;
};
constexpr Language kLanguages[] = {{"en", ui::kLangEnglish}, {"sp", ui::kLangSpanish}, {"cn", ui::kLangChinese}};

// A sign-in owner with a fixed local server and no-op actions, so the login window can be built
// without connecting; only SettingsPath points at the test's ini.
class SignInOwner : public LoginOwner {
 public:
  explicit SignInOwner(std::string ini) : ini_(std::move(ini)) {}
  void GetServer(std::string* addr, std::string* port) override {
    *addr = "127.0.0.1";
    *port = "443";
  }
  unsigned GetLangId() const override { return ui::kLangEnglish; }
  std::string SettingsPath() const override { return ini_; }
  void OnSignInAttempt(bool, bool) override {}
  void ConnectServer(const std::string&, uint16_t) override {}
  void QuitProgram() override {}

 private:
  std::string ini_;
};

class WindowTextsTest : public DialogTest {
 protected:
  // Shows the window, lays it out and returns what it cuts.
  static std::vector<CutText> Shown(ui::Window& window) {
    // Events are pumped so layout settles before CutTexts measures each control's text against its
    // width.
    window.ShowWindow(true, false);
    ui::testing::Pump(20);
    return CutTexts(window);
  }
  // Closes a window that deletes itself and waits until it is gone.
  static void CloseSelfDeleting(ui::Window* window) {
    // The handle is read before Close because the object may already be deleted afterwards;
    // waiting on IsWindow(handle) never touches it.
    const ui::WindowHandle handle = window->GetHWND();
    window->Close(2);
    PumpUntil([&] { return !ui::IsWindow(handle); });
  }
};

TEST_F(WindowTextsTest, EveryLanguageFitsItsControls) {
  for (const Language& language : kLanguages) {
    SCOPED_TRACE(language.code);
    // Both the ini and the UI language are set on each pass, since a window may read either.
    WriteIni(std::string("language=") + language.code + "\r\n");
    ui::SetUILanguage(language.id);
    const std::string suffix = std::string("_") + language.code + ".png";
    {
      SignInOwner owner(Ini());
      LoginDialog login(&owner);
      ASSERT_NE(login.Create(nullptr, "Sign In"), 0u);
      // An empty list means no control cuts its text.
      EXPECT_EQ(Shown(login), std::vector<CutText>{}) << "sign-in window";
      EXPECT_TRUE(testing::SaveWindowPicture(login, "client_sign_in" + suffix));
      login.Close(1);
    }
    {
      // ResMenu and UpgradeDialog delete themselves, so they are made with new and closed through
      // CloseSelfDeleting rather than ending with the block's scope.
      auto* menu = new ResMenu(&main_, 300, 200, Ini());
      ASSERT_NE(menu->Create(nullptr, "RESMENU"), 0u);
      EXPECT_EQ(Shown(*menu), std::vector<CutText>{}) << "menu";
      EXPECT_TRUE(testing::SaveWindowPicture(*menu, "client_menu" + suffix));
      CloseSelfDeleting(menu);
    }
    {
      // Every path lies under dir_ or the test's ini, so the settings window reads and writes only
      // test files.
      SettingDialog::Paths paths{Ini(), dir_.path(), dir_.File("autostart/Tavrin.desktop"), "/usr/bin/tavrin"};
      SettingDialog settings(&main_, paths);
      ASSERT_NE(settings.Create(nullptr, "Setting"), 0u);
      EXPECT_EQ(Shown(settings), std::vector<CutText>{}) << "settings";
      EXPECT_TRUE(testing::SaveWindowPicture(settings, "client_settings" + suffix));
      settings.Close(1);
    }
    {
      testing::RecordingUploader uploader;
      FeedbackDialog feedback(&main_, &uploader, {dir_.path(), "", Ini()});
      ASSERT_NE(feedback.Create(nullptr, "Feedback"), 0u);
      EXPECT_EQ(Shown(feedback), std::vector<CutText>{}) << "feedback";
      EXPECT_TRUE(testing::SaveWindowPicture(feedback, "client_feedback" + suffix));
      feedback.Close(1);
    }
    {
      auto* upgrade = new UpgradeDialog;
      // A URL is set so the layout with Update now and Later, not OK, is the one measured.
      upgrade->SetUrl("https://dl.tavrin.example/Tavrin-1.5.0.2.tar.gz");
      upgrade->SetNewVersion("1.5.0.2");
      ASSERT_NE(upgrade->Create(nullptr, "Check for updates"), 0u);
      EXPECT_EQ(Shown(*upgrade), std::vector<CutText>{}) << "upgrade";
      EXPECT_TRUE(testing::SaveWindowPicture(*upgrade, "client_upgrade" + suffix));
      CloseSelfDeleting(upgrade);
    }
  }
}

// The check itself: a text wider than its control is found, with the widths.
TEST_F(WindowTextsTest, ACutTextIsReportedWithItsWidths) {
  WriteIni("language=en\r\n");
  SignInOwner owner(Ini());
  LoginDialog login(&owner);
  ASSERT_NE(login.Create(nullptr, "Sign In"), 0u);
  // Narrowing savepassword to 40 forces one cut, reported with have equal to the set width and
  // need greater than it.
  login.FindControl("savepassword")->SetAttribute("width", "40");
  const std::vector<CutText> cut = Shown(login);
  // Only the narrowed control is reported, which also shows the other controls fit at their skin
  // widths in English.
  ASSERT_EQ(cut.size(), 1u);
  EXPECT_EQ(cut[0].control, "savepassword");
  EXPECT_EQ(cut[0].have, 40);
  EXPECT_GT(cut[0].need, 40);
  login.Close(1);
}

}  // namespace
}  // namespace tavrin
