// Writes the menu and the settings, feedback and upgrade windows to the
// build folder for a person to look at (Qt's own folder dialog and text menu in
// each language too); the settings window before and after
// a switch to Spanish, which the reopened window must speak.
#include <gtest/gtest.h>

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QLineEdit>
#include <QMenu>
#include <QWidget>

#include "client/testing/dialog_test_fakes.h"
#include "client/testing/text_fit_test_support.h"
#include "client/menu/feedback_dialog.h"
#include "client/menu/res_menu.h"
#include "client/menu/setting_dialog.h"
#include "client/menu/upgrade_dialog.h"
#include "ui/control.h"
#include "ui/messages.h"

#include <memory>

namespace tavrin {
namespace {

using testing::DialogTest;
using testing::PumpUntil;

// Shows the window and pumps events so it paints. It succeeds only when the PNG is saved in the
// screenshot folder and the file is not empty.
bool Shoot(ui::Window& window, const char* name) {
  window.ShowWindow(true, false);
  ui::testing::Pump(30);
  const QString path = QDir(TAVRIN_SCREENSHOT_DIR).filePath(name);
  return window.GetHostWidget()->grab().save(path) && QFileInfo(path).size() > 0;
}

TEST_F(DialogTest, ScreenshotsForReview) {
  WriteIni("language=en\r\n");
  SettingDialog::Paths paths{Ini(), dir_.path(), dir_.File("autostart/Tavrin.desktop"), "/usr/bin/tavrin"};
  {
    SettingDialog settings(&main_, paths);
    ASSERT_NE(settings.Create(nullptr, "Setting"), 0u);
    EXPECT_TRUE(Shoot(settings, "client_settings_en.png"));
    // Choosing Spanish and then saving closes the window; the loop below waits until it is gone.
    settings.SendNotify(settings.FindControl("spanish"), "click");
    settings.SendNotify(settings.FindControl("btnsave"), "click");
    ASSERT_TRUE(PumpUntil([&] { return !settings.IsWindowAlive(); }));
  }
  {
    // A new settings window must read the saved language. The save button's text is compared with
    // string 244 in Spanish. The next check, that the Spanish and English strings differ, keeps
    // that comparison from passing by chance.
    SettingDialog settings(&main_, paths);
    ASSERT_NE(settings.Create(nullptr, "Setting"), 0u);
    EXPECT_EQ(settings.FindControl("btnsave")->GetText(), ui::LoadString(244, ui::kLangSpanish));
    EXPECT_NE(ui::LoadString(244, ui::kLangSpanish), ui::LoadString(244, ui::kLangEnglish));
    EXPECT_TRUE(Shoot(settings, "client_settings_sp.png"));
  }
  // The menu is made on the heap and only closed here. Waiting until its handle stops being a
  // window keeps its closing out of the later shots.
  auto* menu = new ResMenu(&main_, 100, 100, Ini());
  ASSERT_NE(menu->Create(nullptr, "RESMENU"), 0u);
  EXPECT_TRUE(Shoot(*menu, "client_menu_sp.png"));
  const ui::WindowHandle menuHandle = menu->GetHWND();
  menu->Close(2);
  ASSERT_TRUE(PumpUntil([&] { return !ui::IsWindow(menuHandle); }));
  // Switches back to English after the Spanish part, so the feedback and upgrade shots are in
  // English.
  ui::SetUILanguage(ui::kLangEnglish);

  testing::RecordingUploader uploader;
  FeedbackDialog feedback(&main_, &uploader, {dir_.path(), "", Ini()});
  ASSERT_NE(feedback.Create(nullptr, "Feedback"), 0u);
  feedback.FindControl("inputedit")->SetText("The live view stops after a minute.");
  feedback.SendMessage(ui::WM_CHAR, 'x', 0);
  EXPECT_TRUE(Shoot(feedback, "client_feedback.png"));

  auto* upgrade = new UpgradeDialog;
  upgrade->SetUrl("https://dl.tavrin.example/Tavrin-1.5.0.2.tar.gz");
  upgrade->SetNewVersion("1.5.0.2");
  ASSERT_NE(upgrade->Create(nullptr, "Check for updates"), 0u);
  EXPECT_TRUE(Shoot(*upgrade, "client_upgrade.png"));
  const ui::WindowHandle upgradeHandle = upgrade->GetHWND();
  upgrade->Close(2);
  ASSERT_TRUE(PumpUntil([&] { return !ui::IsWindow(upgradeHandle); }));
}

// Qt's own folder dialog and a text field's context menu, in each language.
TEST_F(DialogTest, QtsOwnDialogAndMenuScreenshotsForReview) {
  // Each test language gets its own folder-dialog and text-menu PNG, named with the language code.
  for (const auto& language : testing::kTestLanguages) {
    ui::SetUILanguage(language.id);
    QFileDialog folders(nullptr, QString::fromStdString(ui::LoadString(364)), dir_.path().c_str());
    // Without the native dialog, Qt's own widget dialog is what gets grabbed and saved.
    folders.setOption(QFileDialog::DontUseNativeDialog);
    folders.setFileMode(QFileDialog::Directory);
    folders.setOption(QFileDialog::ShowDirsOnly);
    folders.show();
    ui::testing::Pump(30);
    const QString dialogPath = QDir(TAVRIN_SCREENSHOT_DIR).filePath(QString("client_qt_folder_dialog_%1.png").arg(language.code));
    EXPECT_TRUE(folders.grab().save(dialogPath));
    folders.hide();

    QLineEdit field;
    field.setText("camera 300");
    // `createStandardContextMenu` gives ownership of the menu to the caller, so it is held in a
    // `unique_ptr`.
    std::unique_ptr<QMenu> menu(field.createStandardContextMenu());
    menu->show();
    ui::testing::Pump(30);
    const QString menuPath = QDir(TAVRIN_SCREENSHOT_DIR).filePath(QString("client_qt_text_menu_%1.png").arg(language.code));
    EXPECT_TRUE(menu->grab().save(menuPath));
  }
  // Leaves the language as English for the tests that follow.
  ui::SetUILanguage(ui::kLangEnglish);
}

}  // namespace
}  // namespace tavrin
