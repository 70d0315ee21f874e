// Tests of the upgrade window: which URLs reach the browser, the results of
// its buttons, and the window without an announced version.
#include "client/menu/upgrade_dialog.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QTimer>
#include <QWidget>

#include "client/common/desktop_services.h"
#include "client/testing/dialog_test_fakes.h"
#include "ui/control.h"
#include "ui/messages.h"

namespace tavrin {
namespace {

using testing::DialogTest;

// Each test runs a real modal dialog; desktop_ and boxes_, used below, record the URLs handed to
// the desktop and the message boxes shown.
class UpgradeDialogTest : public DialogTest {
 protected:
  // Runs a new dialog modally, clicking `button` once it shows; the dialog
  // deletes itself. `look` sees it before the click.
  int RunAndClick(const std::string& url, const char* button,
                  const std::function<void(UpgradeDialog&)>& look = nullptr) {
    auto* dialog = new UpgradeDialog;
    dialog->SetUrl(url);
    dialog->SetNewVersion("1.5.0.2");
    // -100 cannot be a close result, so a failed Create stands out from 1, 2 or -1 in the
    // assertions.
    if (dialog->Create(nullptr, "Check for updates") == 0) {
      delete dialog;
      return -100;
    }
    // A zero-delay timer fires once ShowModal's loop runs, so look and the click see an
    // initialised, shown window that still exists.
    QTimer::singleShot(0, [dialog, button, look] {
      if (look) look(*dialog);
      dialog->SendNotify(dialog->FindControl(button), "click");
    });
    // By the time this returns the dialog has deleted itself, so anything a test needs from it
    // must be copied inside look.
    return dialog->ShowModal();
  }
};

TEST_F(UpgradeDialogTest, OnlyWebAddressesWithAHostReachTheBrowserAndTheWindowClosesWithOne) {
  const struct {
    const char* url;
    bool opened;
  } cases[] = {
      {"https://dl.tavrin.example/Tavrin-1.5.0.2.tar.gz", true},
      {"http://127.0.0.1:8080/update?v=1.5", true},
      {"HTTPS://Example.ORG/x", true},
      {"file:///etc/passwd", false},
      {"javascript:alert(1)", false},
      {"smb://host/share/setup", false},
      {"https://", false},
      {"https:///no-host", false},
      {"/home/u/setup.sh", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    // Cleared for each case so a URL opened by an earlier case cannot satisfy this one.
    desktop_.urls.clear();
    EXPECT_EQ(RunAndClick(c.url, "btnUpgrade"), 1);
    EXPECT_EQ(desktop_.urls, c.opened ? std::vector<std::string>{c.url} : std::vector<std::string>{});
  }
}

// "Update now" with no program to take the address says so over the
// window, with the address, in the user's language; the window still
// closes with 1.
TEST_F(UpgradeDialogTest, UpdateNowSaysSoWhenNoProgramTakesTheAddress) {
  const std::string url = "https://dl.tavrin.example/Tavrin-1.5.0.2.tar.gz";
  const struct {
    unsigned language;
    bool opens;
  } cases[] = {{ui::kLangEnglish, true}, {ui::kLangEnglish, false}, {ui::kLangSpanish, false}, {ui::kLangChinese, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.language) + (c.opens ? " opens" : " refuses"));
    ui::SetUILanguage(c.language);
    // With opensUrls false the desktop refuses, which drives the message-box branch.
    desktop_.opensUrls = c.opens;
    boxes_.shown.clear();
    // The handle is captured inside look because the dialog deletes itself before RunAndClick
    // returns.
    ui::WindowHandle window = 0;
    EXPECT_EQ(RunAndClick(url, "btnUpgrade", [&](UpgradeDialog& dialog) { window = dialog.GetHWND(); }), 1);
    if (c.opens) {
      EXPECT_TRUE(boxes_.shown.empty());
      continue;
    }
    ASSERT_EQ(boxes_.shown.size(), 1u);
    // Expected text: the language's no-opener string, a newline, then the URL.
    EXPECT_EQ(boxes_.shown[0].text, ui::LoadString(kNoDownloadPageOpenerTextId, c.language) + "\n" + url);
    EXPECT_EQ(boxes_.shown[0].caption, ui::LoadString(169, c.language));
    // The box belongs to the upgrade window itself, not to the null owner it was created with.
    EXPECT_EQ(boxes_.shown[0].owner, window);
  }
}

TEST_F(UpgradeDialogTest, WithANewVersionItOffersUpdateNowAndLater) {
  std::string newest, note;
  bool okShown = true, upgradeShown = false;
  // Later closes with 2 and hands nothing to the desktop.
  EXPECT_EQ(RunAndClick("https://h/x", "btnCancel", [&](UpgradeDialog& d) {
              newest = d.FindControl("txtNewV")->GetText();
              note = d.FindControl("newVersion")->GetText();
              okShown = d.FindControl("btnOK")->IsVisible();
              upgradeShown = d.FindControl("btnUpgrade")->IsVisible();
            }),
            2);
  EXPECT_EQ(newest, "1.5.0.2");
  EXPECT_EQ(note, ui::LoadString(110));
  EXPECT_FALSE(okShown);
  EXPECT_TRUE(upgradeShown);
  EXPECT_TRUE(desktop_.urls.empty());
}

TEST_F(UpgradeDialogTest, WithoutANewVersionItSaysSoAndShowsOnlyOk) {
  std::string current, newest, note;
  bool ok = false, upgrade = true, cancel = true;
  // An empty URL takes InitWindow's branch without an offered version.
  EXPECT_EQ(RunAndClick("", "btnOK", [&](UpgradeDialog& d) {
              current = d.FindControl("txtCurrV")->GetText();
              newest = d.FindControl("txtNewV")->GetText();
              note = d.FindControl("newVersion")->GetText();
              ok = d.FindControl("btnOK")->IsVisible();
              upgrade = d.FindControl("btnUpgrade")->IsVisible();
              cancel = d.FindControl("btnCancel")->IsVisible();
            }),
            1);
  // Both fields show kAppVersion, so the newest equals the running version.
  EXPECT_EQ(current, "1.4.0.7");
  EXPECT_EQ(newest, "1.4.0.7");
  EXPECT_EQ(note, "You have the latest version.");
  EXPECT_TRUE(ok);
  EXPECT_FALSE(upgrade);
  EXPECT_FALSE(cancel);
}

// Return is the default button's click (Update now with a version offered,
// else OK); Escape is "later".
TEST_F(UpgradeDialogTest, ReturnDoesWhatTheDefaultButtonDoesAndEscapeCloses) {
  const struct {
    const char* url;
    ui::WPARAM key;
    int result;
    bool opened;
  } cases[] = {
      {"https://h/x", ui::VK_RETURN, 1, true},
      {"", ui::VK_RETURN, 1, false},
      {"https://h/x", ui::VK_ESCAPE, 2, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.url) + " key " + std::to_string(c.key));
    desktop_.urls.clear();
    auto* dialog = new UpgradeDialog;
    dialog->SetUrl(c.url);
    dialog->SetNewVersion("1.5.0.2");
    ASSERT_NE(dialog->Create(nullptr, "Check for updates"), 0u);
    // The key goes through RouteKey as a WM_KEYDOWN, so Return and Escape reach the window's key
    // handling rather than a click.
    QTimer::singleShot(0, [dialog, key = c.key] {
      bool consumed = false;
      dialog->RouteKey(ui::WM_KEYDOWN, key, 0, &consumed);
    });
    // Escape yields 2 like Later; Return yields 1 with or without a URL, opening it only when one
    // is set.
    EXPECT_EQ(dialog->ShowModal(), c.result);
    EXPECT_EQ(desktop_.urls, c.opened ? std::vector<std::string>{c.url} : std::vector<std::string>{});
  }
}

TEST_F(UpgradeDialogTest, RunTitlesTheWindowWithTheMenuItemText) {
  std::string title;
  // Matching the literal title means the expectation below holds only when string 356 reads "Check
  // for updates" in the test's language; closing that window ends Run's modal loop.
  QTimer::singleShot(0, [&] {
    for (QWidget* w : QApplication::topLevelWidgets())
      if (w->isVisible() && w->windowTitle() == "Check for updates") {
        title = w->windowTitle().toStdString();
        w->close();
      }
  });
  // An empty version and URL give the OK-only window; the result is not checked.
  UpgradeDialog::Run(nullptr, "", "");
  EXPECT_EQ(title, ui::LoadString(356));
}

}  // namespace
}  // namespace tavrin
