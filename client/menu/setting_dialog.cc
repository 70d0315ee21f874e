/*
 * Runs the settings window over the settings file. InitWindow loads the file once: it fills the
 * texts, the check boxes, the language option, the folders and the interval, and keeps a copy of
 * each value as opened. Notify turns clicks into a language choice, a folder choice, a folder
 * opening or a Save. Save writes every setting in one file save and, only if that save succeeds,
 * compares against the opened copies to decide what to set off. A folder chosen with a folder
 * button reaches the main window at once; a failed Save hands the main window back the folders it
 * had at opening.
 */
#include "client/menu/setting_dialog.h"

#include <filesystem>
#include <utility>

#include "client/common/client_log.h"
#include "client/settings/client_settings.h"
#include "client/settings/config_file.h"
#include "client/common/desktop_services.h"
#include "client/common/failure_notices.h"
#include "client/settings/ui_language.h"
#include "ui/check_box.h"
#include "ui/control.h"
#include "ui/message_box.h"
#include "ui/option.h"
#include "ui/string_table.h"

namespace tavrin {
namespace {

namespace fs = std::filesystem;

// Caption of the box shown when no program opens a folder.
constexpr int kIdPrompt = 169;
constexpr int kIdFolderTitle = 364;  // the folder chooser's title, in the user's language

struct TextSetting {
  const char* control;
  const char* attribute;
  int textId;
};

// Each row sets one attribute of one control from the string table in the current UI language; a
// control the skin lacks is skipped, and rollplayedit takes string 121 twice, as hint and as
// tooltip.
constexpr TextSetting kTexts[] = {
    {"setting", "text", 190},        {"normalset", "text", 235},      {"checkautorun", "text", 236},
    {"checkrollplay", "text", 120},  {"rollplayedit", "tipvalue", 121}, {"rollplayedit", "tooltip", 121},
    {"checkautologin", "text", 127}, {"syslanguage", "text", 253},    {"managefile", "text", 237},
    {"pictures", "text", 238},       {"videos", "text", 241},         {"setpicfolder", "text", 239},
    {"setvideofolder", "text", 239}, {"openpicfolder", "text", 240},  {"openvideofolder", "text", 240},
    {"picedit", "tipvalue", 242},    {"videoedit", "tipvalue", 243},  {"btnsave", "text", 244},
};

// A missing key or a stored 0 gives false.
bool IntSetting(const ConfigFile& config, const char* key) {
  int value = 0;
  return config.GetInt(key, &value) && value != 0;
}

// "/a/b" becomes "/a/b/", "/a/b/" stays as it is, and an empty string becomes "/".
std::string WithTrailingSlash(std::string folder) {
  if (folder.empty() || folder.back() != '/') folder.push_back('/');
  return folder;
}

}  // namespace

// current_path with an error code gives an empty path instead of throwing, so the working
// directory is left empty if the call fails.
SettingDialog::SettingDialog(MainWindowPort* main, Paths paths) : main_(main), paths_(std::move(paths)) {
  if (paths_.iniPath.empty()) paths_.iniPath = kSettingsFileName;
  std::error_code ec;
  if (paths_.workingDirectory.empty()) paths_.workingDirectory = fs::current_path(ec).string();
  if (paths_.autostartPath.empty()) paths_.autostartPath = AutostartEntryPath();
  if (paths_.programPath.empty()) paths_.programPath = CurrentProgramPath();
}

// The dialog lives on this frame for the whole modal run; -1 means the window was never created.
int SettingDialog::Run(ui::Window* owner, MainWindowPort* main, Paths paths) {
  SettingDialog dialog(main, std::move(paths));
  if (dialog.Create(owner, ui::LoadString(190)) == 0) return -1;
  dialog.CenterWindow();
  return dialog.ShowModal();
}

void SettingDialog::InitWindow() {
  shadow_.Create(this);
  shadow_.SetSize(4);
  shadow_.SetDarkness(60);
  shadow_.SetPosition(0, 0);
  // These pointers must be found before ApplyLanguage, which sets the widths of two of them;
  // Notify and Save also read them.
  checkAutorun_ = FindControl<ui::CheckBox>("checkautorun");
  checkRollplay_ = FindControl<ui::CheckBox>("checkrollplay");
  checkAutologin_ = FindControl<ui::CheckBox>("checkautologin");
  rollplayEdit_ = FindControl("rollplayedit");
  picEdit_ = FindControl("picedit");
  videoEdit_ = FindControl("videoedit");

  // The same loaded file is passed to LoadFolder, which may write default folders back to it.
  ConfigFile config(paths_.iniPath);
  config.Load();
  SetTexts();
  if (checkAutologin_) checkAutologin_->SetCheck(IntSetting(config, "autologin"), false);

  std::string language;
  config.GetString("language", &language);
  ApplyLanguage(language);

  // Taken before any folder is chosen, so a Save that fails can hand these back.
  if (main_) {
    mainPicPath_ = main_->GetPicPath();
    mainVideoPath_ = main_->GetVideoPath();
  }
  // The opened copy lets Save accept a folder the file cannot hold, as long as it is unchanged.
  picPath_ = openPicPath_ = LoadFolder(config, "picpath", "snapshot");
  if (picEdit_) picEdit_->SetText(picPath_);
  videoPath_ = openVideoPath_ = LoadFolder(config, "videopath", "video");
  if (videoEdit_) videoEdit_->SetText(videoPath_);

  // Save acts on autorun and roll-play only when they differ from these.
  openAutorun_ = IntSetting(config, "autorun");
  openRollplay_ = IntSetting(config, "rollplay");
  if (checkAutorun_) checkAutorun_->SetCheck(openAutorun_, false);
  if (checkRollplay_) checkRollplay_->SetCheck(openRollplay_, false);

  // A missing or empty interval shows the default, but the default is not written, because Save
  // writes the interval only when it differs from this value.
  if (!config.GetString("rollplayinterval", &openInterval_) || openInterval_.empty())
    openInterval_ = kDefaultRollPlayInterval;
  if (rollplayEdit_) rollplayEdit_->SetText(openInterval_);
}

void SettingDialog::SetTexts() {
  for (const TextSetting& t : kTexts)
    if (ui::Control* control = FindControl(t.control)) control->SetAttribute(t.attribute, ui::LoadString(t.textId));
  // Each language is named in itself.
  if (ui::Control* c = FindControl("chinese")) c->SetAttribute("text", ui::LoadString(254, ui::kLangChinese));
  if (ui::Control* c = FindControl("english")) c->SetAttribute("text", ui::LoadString(255, ui::kLangEnglish));
  if (ui::Control* c = FindControl("spanish")) c->SetAttribute("text", ui::LoadString(108, ui::kLangSpanish));
}

// Only the exact codes "en" and "sp" select English or Spanish; "EN", "spanish" or an empty value
// falls back to Chinese, with widths 110 and 120.
void SettingDialog::ApplyLanguage(const std::string& language) {
  const char* option = "chinese";
  const char* autorunWidth = "110";
  const char* autologinWidth = "120";
  language_ = "cn";
  if (language == "en") {
    option = "english", autorunWidth = "150", autologinWidth = "150", language_ = "en";
  } else if (language == "sp") {
    option = "spanish", autorunWidth = "160", autologinWidth = "210", language_ = "sp";
  }
  // Save writes the language key only when the choice differs from this value.
  openLanguage_ = language_;
  if (auto* selected = FindControl<ui::Option>(option)) selected->Selected(true, false);
  if (checkAutorun_) checkAutorun_->SetAttribute("width", autorunWidth);
  if (checkAutologin_) checkAutologin_->SetAttribute("width", autologinWidth);
}

// A folder that is set (a relative one under the working dir) is created
// when missing; an unset one becomes
// <working dir>/<defaultName>/, is created and written back to the file.
std::string SettingDialog::LoadFolder(ConfigFile& config, const char* key, const char* defaultName) {
  std::string folder;
  std::error_code ec;
  if (config.GetString(key, &folder) && !folder.empty()) {
    folder = FolderFromSetting(folder, paths_.workingDirectory);
    if (!fs::exists(folder, ec)) fs::create_directories(folder, ec);
    return folder;
  }
  // With a working directory of "/w", the default is "/w/snapshot/". It is saved at once, so
  // opening the window writes the file even without Save.
  folder = paths_.workingDirectory + "/" + defaultName + "/";
  if (!fs::exists(folder, ec)) fs::create_directories(folder, ec);
  config.SetString(key, folder);
  config.Save();
  return folder;
}

// A cancelled chooser returns nothing and leaves every value as it was. The chosen flag tells
// HandChosenFolders which folders to hand over later.
void SettingDialog::ChooseFolder(bool pictures) {
  std::optional<std::string> chosen = GetDesktopServices().ChooseFolder(ui::LoadString(kIdFolderTitle));
  if (!chosen) return;
  const std::string folder = WithTrailingSlash(*chosen);
  if (pictures) {
    picPath_ = folder;
    picChosen_ = true;
    if (picEdit_) picEdit_->SetText(folder);
    // Handed to the main window at once, before any Save.
    if (main_) main_->SetPicPath(folder);
  } else {
    videoPath_ = folder;
    videoChosen_ = true;
    if (videoEdit_) videoEdit_->SetText(folder);
    if (main_) main_->SetVideoPath(folder);
  }
}

void SettingDialog::Notify(ui::Notification& msg) {
  if (msg.type == "click" && msg.sender) {
    const std::string name = msg.sender->GetName();
    // A language click only records the code, so the last click counts; nothing is written until
    // Save.
    if (name == "chinese") {
      language_ = "cn";
    } else if (name == "english") {
      language_ = "en";
    } else if (name == "spanish") {
      language_ = "sp";
    } else if (name == "setpicfolder" || name == "setvideofolder") {
      ChooseFolder(name == "setpicfolder");
    } else if (name == "openpicfolder" || name == "openvideofolder") {
      // Opens the folder shown now, whether it was chosen here or loaded.
      if (!GetDesktopServices().OpenFolder(name == "openpicfolder" ? picPath_ : videoPath_))
        ui::MessageBox(GetHWND(), ui::LoadString(kNoFolderOpenerTextId), ui::LoadString(kIdPrompt), ui::MB_OK);
    } else if (name == "btnsave") {
      Save();
    }
  }
  ui::Window::Notify(msg);
}

void SettingDialog::Save() {
  // A missing control reads as unchecked; a missing interval edit keeps the opened interval.
  const bool autorun = checkAutorun_ && checkAutorun_->GetCheck();
  const bool rollplay = checkRollplay_ && checkRollplay_->GetCheck();
  const bool autologin = checkAutologin_ && checkAutologin_->GetCheck();
  const std::string interval = rollplayEdit_ ? rollplayEdit_->GetText() : openInterval_;

  // Everything goes into the file in one save, and nothing takes effect
  // unless it is there: a window that closes over a file left as it was
  // would show settings that are gone at the next start.
  ConfigFile config(paths_.iniPath);
  // Loading first keeps the keys this save does not touch as they are stored.
  config.Load();
  // The file cannot hold a folder with "\" or a line break. One chosen here
  // fails the save as an unwritable file does, and the user is told which;
  // the folder shown at opening (a default under a working dir holding "\")
  // is what the file gives back as it stands.
  const struct {
    const char* key;
    const std::string& folder;
    const std::string& opened;
  } folders[] = {{"picpath", picPath_, openPicPath_}, {"videopath", videoPath_, openVideoPath_}};
  // SetString fails when the file cannot hold the value. That failure is let through only for a
  // folder unchanged since opening, whose key then stays as stored. For example, a chosen "x\y/"
  // fails here and returns before anything is saved.
  for (const auto& [key, folder, opened] : folders) {
    if (config.SetString(key, folder) || folder == opened) continue;
    // Undoes the hand-off ChooseFolder made at once.
    HandChosenFolders(mainPicPath_, mainVideoPath_);
    ReportFolderNotStorable(GetHWND(), paths_.iniPath, folder, ui::GetUILanguage());
    return;
  }
  // The three flags are always written; the interval and the language only when they changed.
  config.SetInt("autorun", autorun ? 1 : 0);
  config.SetInt("autologin", autologin ? 1 : 0);
  config.SetInt("rollplay", rollplay ? 1 : 0);
  if (interval != openInterval_) config.SetString("rollplayinterval", interval);
  if (language_ != openLanguage_) config.SetString("language", language_);
  if (!config.Save()) {
    // The window stays open with the choices made: the user may free space
    // and save again, or close without saving. A folder chosen here goes
    // out of use with the rest, as the box says.
    HandChosenFolders(mainPicPath_, mainVideoPath_);
    ReportSettingsNotSaved(GetHWND(), paths_.iniPath, config.error(), ui::GetUILanguage());
    return;
  }
  // Hands over the chosen folders again, since an earlier failed Save may have handed back the old
  // ones.
  HandChosenFolders(picPath_, videoPath_);

  // The autostart entry is written or removed only when the flag changed.
  if (autorun != openAutorun_) SetAutorun(autorun);
  // The main window writes its settings back at every sign-in.
  if (main_) {
    main_->SetAutorunSetting(autorun);
    main_->SetAutoLoginSetting(autologin);
  }
  // Roll-play is started or stopped only when the check box changed.
  if (rollplay != openRollplay_ && main_) {
    main_->SetRollplaySetting(rollplay);
    if (rollplay)
      main_->StartRollplay();
    else
      main_->StopRollplay();
  }
  if (interval != openInterval_) {
    openInterval_ = interval;
    if (main_) main_->SetRollplayInterval(interval);
  }
  // The UI language is set before the main window re-texts itself, so InitControls and
  // RefreshTreeTexts load strings in the new language.
  if (language_ != openLanguage_) {
    const unsigned langId = LanguageIdFor(language_);
    ui::SetUILanguage(langId);
    if (main_) {
      main_->SetLanguage(language_, langId);
      main_->InitControls();
      main_->RefreshTreeTexts();
    }
  }
  // Reached only after a successful save; each failure path returned earlier and left the window
  // open.
  Close(1);
}

// Folders not chosen in this window are left alone.
void SettingDialog::HandChosenFolders(const std::string& pictures, const std::string& videos) {
  if (!main_) return;
  if (picChosen_) main_->SetPicPath(pictures);
  if (videoChosen_) main_->SetVideoPath(videos);
}

// Disabling removes the entry. Enabling writes one named with string 227 that runs the program
// from the working directory.
bool SettingDialog::SetAutorun(bool enable) {
  if (!enable) return DisableAutostart(paths_.autostartPath);
  AutostartEntry entry;
  entry.name = ui::LoadString(227);
  entry.programPath = paths_.programPath;
  entry.workingDirectory = paths_.workingDirectory;
  return EnableAutostart(paths_.autostartPath, entry);
}

}  // namespace tavrin
