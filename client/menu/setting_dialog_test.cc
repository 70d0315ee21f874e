// Tests of the settings window: its texts and language options, the folders,
// what Save writes and what it sets off (autostart entry, roll-play,
// language), and a folder chosen without Save.
#include "client/menu/setting_dialog.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "client/settings/config_file.h"
#include "client/testing/dialog_test_fakes.h"
#include "ui/check_box.h"
#include "ui/control.h"
#include "ui/option.h"

namespace tavrin {
namespace {

using testing::DialogTest;
using testing::PumpUntil;
namespace fs = std::filesystem;

class SettingDialogTest : public DialogTest {
 protected:
  void SetUp() override {
    DialogTest::SetUp();
    paths_.iniPath = Ini();
    paths_.workingDirectory = dir_.path();
    paths_.autostartPath = dir_.File("config/autostart/Tavrin.desktop");
    paths_.programPath = "/opt/tavrin/bin/tavrin";
  }
  std::unique_ptr<SettingDialog> Open() {
    auto dialog = std::make_unique<SettingDialog>(&main_, paths_);
    if (dialog->Create(nullptr, "Setting") == 0) return nullptr;
    return dialog;
  }
  void Click(SettingDialog& d, const char* name) { d.SendNotify(d.FindControl(name), "click"); }
  void Tick(SettingDialog& d, const char* name, bool on) {
    d.FindControl<ui::CheckBox>(name)->SetCheck(on, false);
  }
  std::string Setting(const std::string& key) const {
    ConfigFile config(Ini());
    config.Load();
    std::string value;
    return config.GetString(key, &value) ? value : "<absent>";
  }

  SettingDialog::Paths paths_;
};

TEST_F(SettingDialogTest, InitialTextsAndTheLanguagesEachNamedInItself) {
  WriteIni("language=en\r\n");
  auto d = Open();
  ASSERT_NE(d, nullptr);
  const struct {
    const char* control;
    const char* attribute;
    int id;
  } texts[] = {
      {"setting", "text", 190},        {"normalset", "text", 235},       {"checkautorun", "text", 236},
      {"checkrollplay", "text", 120},  {"rollplayedit", "tipvalue", 121}, {"rollplayedit", "tooltip", 121},
      {"checkautologin", "text", 127}, {"syslanguage", "text", 253},     {"managefile", "text", 237},
      {"pictures", "text", 238},       {"videos", "text", 241},          {"setpicfolder", "text", 239},
      {"setvideofolder", "text", 239}, {"openpicfolder", "text", 240},   {"openvideofolder", "text", 240},
      {"picedit", "tipvalue", 242},    {"videoedit", "tipvalue", 243},   {"btnsave", "text", 244},
  };
  for (const auto& t : texts) {
    SCOPED_TRACE(std::string(t.control) + "." + t.attribute);
    ASSERT_NE(d->FindControl(t.control), nullptr);
    EXPECT_EQ(d->FindControl(t.control)->GetAttribute(t.attribute), ui::LoadString(t.id));
  }
  EXPECT_EQ(d->FindControl("chinese")->GetText(), ui::LoadString(254, ui::kLangChinese));
  EXPECT_EQ(d->FindControl("english")->GetText(), "English");
  EXPECT_EQ(d->FindControl("spanish")->GetText(), ui::LoadString(108, ui::kLangSpanish));
  EXPECT_NE(ui::LoadString(254, ui::kLangChinese), ui::LoadString(254, ui::kLangEnglish));
}

TEST_F(SettingDialogTest, OnlyTheExactCodesSelectEnglishOrSpanish) {
  const struct {
    const char* language;
    const char* selected;
    const char* autorunWidth;
    const char* autologinWidth;
  } cases[] = {
      {"en", "english", "150", "150"}, {"sp", "spanish", "160", "210"}, {"cn", "chinese", "110", "120"},
      {"spanish", "chinese", "110", "120"}, {"EN", "chinese", "110", "120"}, {"", "chinese", "110", "120"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.language);
    WriteIni(std::string("language=") + c.language + "\r\n");
    auto d = Open();
    ASSERT_NE(d, nullptr);
    for (const char* option : {"chinese", "english", "spanish"})
      EXPECT_EQ(d->FindControl<ui::Option>(option)->IsSelected(), std::string(option) == c.selected) << option;
    EXPECT_EQ(d->FindControl("checkautorun")->GetAttribute("width"), c.autorunWidth);
    EXPECT_EQ(d->FindControl("checkautologin")->GetAttribute("width"), c.autologinWidth);
  }
}

TEST_F(SettingDialogTest, MissingFoldersTakeTheirDefaultsAndTheIntervalShowsThirty) {
  const std::string kept = dir_.File("shots/");
  WriteIni("picpath=" + kept + "\r\n");
  auto d = Open();
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->FindControl("picedit")->GetText(), kept);
  EXPECT_TRUE(fs::is_directory(kept));  // a set folder is made when missing
  EXPECT_EQ(d->FindControl("videoedit")->GetText(), dir_.path() + "/video/");
  EXPECT_TRUE(fs::is_directory(dir_.path() + "/video/"));
  EXPECT_EQ(Setting("videopath"), dir_.path() + "/video/");
  EXPECT_EQ(d->FindControl("rollplayedit")->GetText(), "30");
  EXPECT_EQ(Setting("rollplayinterval"), "<absent>");
}

TEST_F(SettingDialogTest, SaveWithoutChangesWritesTheFileButSetsNothingOff) {
  WriteIni("autologin=1\r\nrollplay=1\r\n");
  auto d = Open();
  ASSERT_NE(d, nullptr);
  Click(*d, "btnsave");
  ASSERT_TRUE(PumpUntil([&] { return !d->IsWindowAlive(); }));
  EXPECT_EQ(Setting("autorun"), "0");
  EXPECT_EQ(Setting("autologin"), "1");
  EXPECT_EQ(Setting("rollplay"), "1");
  EXPECT_EQ(Setting("picpath"), dir_.path() + "/snapshot/");
  EXPECT_EQ(Setting("language"), "<absent>");
  EXPECT_EQ(Setting("rollplayinterval"), "<absent>");
  EXPECT_FALSE(fs::exists(paths_.autostartPath));
  EXPECT_EQ(main_.startCalls + main_.stopCalls, 0);
  EXPECT_FALSE(main_.rollplaySetting.has_value());
  EXPECT_TRUE(main_.calls.empty());
  EXPECT_TRUE(main_.languageCode.empty());
}

TEST_F(SettingDialogTest, RollPlaySwitchedOnWhileRunningStartsNoSecondWorker) {
  main_.rollplayRunning = true;
  main_.workersStarted = 1;
  auto d = Open();
  ASSERT_NE(d, nullptr);
  Tick(*d, "checkrollplay", true);
  d->FindControl("rollplayedit")->SetText("45");
  Click(*d, "btnsave");
  EXPECT_EQ(main_.rollplaySetting, true);
  EXPECT_EQ(main_.startCalls, 1);
  EXPECT_EQ(main_.workersStarted, 1);
  EXPECT_EQ(main_.interval, "45");
  EXPECT_EQ(Setting("rollplay"), "1");
  EXPECT_EQ(Setting("rollplayinterval"), "45");

  auto again = Open();
  Tick(*again, "checkrollplay", false);
  Click(*again, "btnsave");
  EXPECT_EQ(main_.stopCalls, 1);
  EXPECT_EQ(main_.rollplaySetting, false);
}

TEST_F(SettingDialogTest, ALanguageSwitchIsWrittenAndReTextsTheMainWindow) {
  WriteIni("language=cn\r\n");
  auto d = Open();
  ASSERT_NE(d, nullptr);
  Click(*d, "spanish");
  Click(*d, "english");  // the last choice counts
  EXPECT_EQ(Setting("language"), "cn");  // nothing before Save
  Click(*d, "btnsave");
  EXPECT_EQ(Setting("language"), "en");
  EXPECT_EQ(main_.languageCode, "en");
  EXPECT_EQ(main_.languageId, ui::kLangEnglish);
  EXPECT_EQ(main_.calls, (std::vector<std::string>{"InitControls", "RefreshTreeTexts"}));
  EXPECT_EQ(ui::GetUILanguage(), ui::kLangEnglish);
}

// A save that cannot write the file says so, naming the file and the reason,
// and nothing takes effect: the window stays open, the main window (its
// folders included), the language and the autostart entry are as before.
// Once the file can be written, the same Save writes everything and sets it
// off, the chosen folder again.
TEST_F(SettingDialogTest, ASaveThatFailsIsToldAndTakesNoEffect) {
  const std::string folder = dir_.File("conf");
  fs::create_directories(folder);
  paths_.iniPath = folder + "/opt.ini";
  WriteFileBytes(paths_.iniPath, "language=en\r\nrollplay=0\r\n");
  main_.picPath = dir_.File("in use/");
  main_.videoPath = dir_.File("videos in use/");
  desktop_.chosen = dir_.File("chosen");
  auto d = Open();
  ASSERT_NE(d, nullptr);
  Tick(*d, "checkautorun", true);
  Tick(*d, "checkrollplay", true);
  Click(*d, "spanish");
  Click(*d, "setpicfolder");
  ASSERT_EQ(main_.picPath, dir_.File("chosen/")) << "handed at once";
  // The folder turns into a regular file: no new file can be made in it.
  fs::rename(folder, folder + ".away");
  WriteFileBytes(folder, "");

  Click(*d, "btnsave");
  ASSERT_EQ(boxes_.shown.size(), 1u);
  EXPECT_EQ(boxes_.shown[0].text,
            ui::LoadString(390, ui::kLangEnglish) + "\n" + paths_.iniPath + ": cannot create a new file: Not a directory");
  EXPECT_EQ(boxes_.shown[0].caption, ui::LoadString(169, ui::kLangEnglish));
  EXPECT_TRUE(d->IsWindowAlive());
  EXPECT_EQ(main_.picPath, dir_.File("in use/")) << "back to the folder in use when the window opened";
  EXPECT_EQ(main_.videoPath, dir_.File("videos in use/"));
  EXPECT_TRUE(main_.calls.empty());
  EXPECT_EQ(main_.startCalls, 0);
  EXPECT_FALSE(main_.rollplaySetting.has_value());
  EXPECT_FALSE(main_.autorunSetting.has_value());
  EXPECT_TRUE(main_.languageCode.empty());
  EXPECT_EQ(ui::GetUILanguage(), ui::kLangEnglish);
  EXPECT_FALSE(fs::exists(paths_.autostartPath));

  fs::remove(folder);
  fs::rename(folder + ".away", folder);
  Click(*d, "btnsave");
  ASSERT_TRUE(PumpUntil([&] { return !d->IsWindowAlive(); }));
  EXPECT_EQ(boxes_.shown.size(), 1u);
  EXPECT_NE(ReadFileBytes(paths_.iniPath).find("rollplay=1\r\n"), std::string::npos);
  EXPECT_NE(ReadFileBytes(paths_.iniPath).find("language=sp\r\n"), std::string::npos);
  EXPECT_EQ(main_.startCalls, 1);
  EXPECT_EQ(main_.languageCode, "sp");
  EXPECT_TRUE(fs::exists(paths_.autostartPath));
  EXPECT_EQ(main_.picPath, dir_.File("chosen/"));
  EXPECT_EQ(main_.videoPath, dir_.File("videos in use/"));
  EXPECT_NE(ReadFileBytes(paths_.iniPath).find("picpath=" + dir_.File("chosen/") + "\r\n"), std::string::npos);
}

TEST_F(SettingDialogTest, AChosenFolderReachesTheMainWindowAtOnceButTheFileOnlyOnSave) {
  const std::string old = dir_.File("old/");
  WriteIni("picpath=" + old + "\r\n");
  desktop_.chosen = dir_.path() + "/new pics";
  auto d = Open();
  ASSERT_NE(d, nullptr);
  Click(*d, "setpicfolder");
  EXPECT_EQ(main_.picPath, dir_.path() + "/new pics/");
  EXPECT_EQ(d->FindControl("picedit")->GetText(), dir_.path() + "/new pics/");
  Click(*d, "openpicfolder");
  EXPECT_EQ(desktop_.folders, std::vector<std::string>{dir_.path() + "/new pics/"});
  EXPECT_TRUE(boxes_.shown.empty());
  // No program to show a folder: the user is told, in the user's language.
  desktop_.opensFolders = false;
  ui::SetUILanguage(ui::kLangSpanish);
  Click(*d, "openvideofolder");
  ui::SetUILanguage(ui::kLangEnglish);
  ASSERT_EQ(boxes_.shown.size(), 1u);
  EXPECT_EQ(boxes_.shown[0].text, ui::LoadString(kNoFolderOpenerTextId, ui::kLangSpanish));
  boxes_.shown.clear();
  desktop_.opensFolders = true;
  desktop_.chosen.reset();  // cancelled: nothing changes
  ui::SetUILanguage(ui::kLangSpanish);
  Click(*d, "setvideofolder");
  ui::SetUILanguage(ui::kLangEnglish);
  EXPECT_TRUE(main_.videoPath.empty());
  // The chooser is titled in the user's language.
  EXPECT_EQ(desktop_.chooserTitles,
            (std::vector<std::string>{ui::LoadString(364, ui::kLangEnglish), ui::LoadString(364, ui::kLangSpanish)}));
  d->Close(2);
  ASSERT_TRUE(PumpUntil([&] { return !d->IsWindowAlive(); }));
  EXPECT_EQ(Setting("picpath"), old);
}

// opt.ini cannot hold a folder with "\" or a line break: a Save with such a
// folder chosen fails as an unwritable file does. The window stays, the main
// window has its folders back, the notice names the folder, nothing else
// takes effect and the file is as it was; another folder chosen, the same
// Save goes through.
TEST_F(SettingDialogTest, AChosenFolderTheFileCannotHoldFailsTheSaveAndIsNamed) {
  const struct {
    const char* what;
    const char* button;
    std::string chosen;
    const char* key;
  } cases[] = {
      {"pictures, a back slash", "setpicfolder", dir_.File("back\\slash"), "picpath"},
      {"videos, a line break", "setvideofolder", dir_.File("two\nlines"), "videopath"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    WriteIni("language=en\r\npicpath=" + dir_.File("old pics/") + "\r\nrollplay=0\r\nvideopath=" +
             dir_.File("old videos/") + "\r\n");
    const std::string before = ReadFileBytes(Ini());
    main_.picPath = dir_.File("in use/");
    main_.videoPath = dir_.File("videos in use/");
    main_.rollplaySetting.reset();
    main_.rollplayRunning = false;
    main_.startCalls = 0;
    boxes_.shown.clear();
    desktop_.chosen = c.chosen;
    auto d = Open();
    ASSERT_NE(d, nullptr);
    Tick(*d, "checkrollplay", true);
    Click(*d, c.button);
    EXPECT_TRUE(main_.picPath == c.chosen + "/" || main_.videoPath == c.chosen + "/") << "handed at once";

    Click(*d, "btnsave");
    ASSERT_EQ(boxes_.shown.size(), 1u);
    EXPECT_EQ(boxes_.shown[0].text, ui::LoadString(390, ui::kLangEnglish) + "\n" + c.chosen + "/");
    EXPECT_TRUE(d->IsWindowAlive());
    EXPECT_EQ(main_.picPath, dir_.File("in use/"));
    EXPECT_EQ(main_.videoPath, dir_.File("videos in use/"));
    EXPECT_FALSE(main_.rollplaySetting.has_value());
    EXPECT_EQ(main_.startCalls, 0);
    EXPECT_EQ(ReadFileBytes(Ini()), before);

    desktop_.chosen = dir_.File("plain");
    Click(*d, c.button);
    Click(*d, "btnsave");
    ASSERT_TRUE(PumpUntil([&] { return !d->IsWindowAlive(); }));
    EXPECT_EQ(boxes_.shown.size(), 1u);
    EXPECT_EQ(Setting(c.key), dir_.File("plain/"));
    EXPECT_EQ(Setting("rollplay"), "1");
    EXPECT_EQ(main_.startCalls, 1);
  }
}

// A folder the file cannot hold that was not chosen here is what the file
// gives back as it stands (the default under a working dir holding "\"):
// Save goes through and leaves its key out. One chosen and the window closed
// without Save stays in use, as any chosen folder does, and nothing is told.
TEST_F(SettingDialogTest, AFolderTheFileCannotHoldAndDidNotChooseLetsTheSaveThrough) {
  paths_.workingDirectory = dir_.File("back\\slash");
  WriteIni("rollplay=0\r\nvideopath=" + dir_.File("videos/") + "\r\n");
  auto d = Open();
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->FindControl("picedit")->GetText(), paths_.workingDirectory + "/snapshot/");
  Tick(*d, "checkrollplay", true);
  Click(*d, "btnsave");
  ASSERT_TRUE(PumpUntil([&] { return !d->IsWindowAlive(); }));
  EXPECT_TRUE(boxes_.shown.empty());
  EXPECT_EQ(Setting("rollplay"), "1");
  EXPECT_EQ(Setting("picpath"), "<absent>");

  const std::string before = ReadFileBytes(Ini());
  desktop_.chosen = dir_.File("chosen\\folder");
  auto closed = Open();
  ASSERT_NE(closed, nullptr);
  Click(*closed, "setvideofolder");
  closed->Close(2);
  ASSERT_TRUE(PumpUntil([&] { return !closed->IsWindowAlive(); }));
  EXPECT_EQ(main_.videoPath, dir_.File("chosen\\folder/"));
  EXPECT_TRUE(boxes_.shown.empty());
  EXPECT_EQ(ReadFileBytes(Ini()), before);
}

// A relative folder in the file is the one under the working directory,
// where the program has always written into it.
TEST_F(SettingDialogTest, ARelativeFolderIsShownUnderTheWorkingDirectory) {
  WriteIni("picpath=pics/\r\nvideopath=" + dir_.File("videos/") + "\r\n");
  auto d = Open();
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->FindControl("picedit")->GetText(), dir_.path() + "/pics/");
  EXPECT_TRUE(fs::is_directory(dir_.path() + "/pics/"));
  Click(*d, "openpicfolder");
  EXPECT_EQ(desktop_.folders, std::vector<std::string>{dir_.path() + "/pics/"});
}

TEST_F(SettingDialogTest, AutorunOnWritesAValidEntryAndOffRemovesIt) {
  const std::string config = dir_.File("xdg config");
  ::setenv("XDG_CONFIG_HOME", config.c_str(), 1);
  paths_.autostartPath.clear();  // from the environment
  paths_.programPath = dir_.File("My Apps/100%/$HOME/tavrin");
  auto d = Open();
  ASSERT_NE(d, nullptr);
  Tick(*d, "checkautorun", true);
  Click(*d, "btnsave");
  const std::string entry = config + "/autostart/Tavrin.desktop";
  ASSERT_TRUE(fs::exists(entry));
  EXPECT_EQ(Setting("autorun"), "1");
  const std::string text = ReadFileBytes(entry);
  EXPECT_NE(text.find("Name=Tavrin\n"), std::string::npos);
  EXPECT_NE(text.find("Path=" + dir_.path() + "\n"), std::string::npos);
  EXPECT_EQ(std::system(("desktop-file-validate '" + entry + "'").c_str()), 0) << text;

  auto off = Open();
  Tick(*off, "checkautorun", false);
  Click(*off, "btnsave");
  EXPECT_FALSE(fs::exists(entry));
  EXPECT_EQ(Setting("autorun"), "0");
  ::unsetenv("XDG_CONFIG_HOME");
}

}  // namespace
}  // namespace tavrin
