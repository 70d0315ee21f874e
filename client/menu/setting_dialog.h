// SettingDialog: the modal settings window over opt.ini: start with the
// session, roll-play and its interval, automatic sign-in, the language and
// the snapshot and video folders. Save writes the file in one save and only
// then acts on what changed against the values as opened (the autostart
// entry, roll-play, the language); a save that fails is told in a box naming
// the file and the reason, sets nothing off, hands the main window back the
// folders it had when this window opened, and leaves the window open.
// Closing without Save keeps the file, except that a folder chosen with a
// folder button is handed to the main window at once (and again by a save
// that lands after one that failed). Folders are kept and stored with "/"
// and a trailing "/".
#pragma once

#include <string>

#include "client/settings/autostart_entry.h"
#include "client/menu/main_window_port.h"
#include "ui/window.h"
#include "ui/window_shadow.h"

namespace tavrin {

class ConfigFile;

namespace ui {
class CheckBox;
class Control;
class Option;
}  // namespace ui

class SettingDialog : public ui::Window {
 public:
  struct Paths {
    std::string iniPath;           // default "opt.ini"
    std::string workingDirectory;  // default: the current directory
    std::string autostartPath;     // default: AutostartEntryPath()
    std::string programPath;       // default: CurrentProgramPath()
  };

  SettingDialog(MainWindowPort* main, Paths paths = {});

  // What the main window does on WM_SHOW_SETTING: creates the window over
  // `owner`, titled with string 190, and runs it modally.
  static int Run(ui::Window* owner, MainWindowPort* main, Paths paths = {});

  std::string GetWindowClassName() const override { return "SettingDialog"; }
  std::string GetSkinFile() const override { return "Setting.xml"; }
  void InitWindow() override;
  void Notify(ui::Notification& msg) override;

  // Writes (true) or removes (false) the autostart entry; true on success.
  bool SetAutorun(bool enable);

 private:
  void SetTexts();
  void ApplyLanguage(const std::string& language);
  std::string LoadFolder(ConfigFile& config, const char* key, const char* defaultName);
  void ChooseFolder(bool pictures);
  // Hands the main window the given folders for those chosen in this window.
  void HandChosenFolders(const std::string& pictures, const std::string& videos);
  void Save();

  MainWindowPort* main_;
  Paths paths_;
  ui::WindowShadow shadow_;
  ui::CheckBox* checkAutorun_ = nullptr;
  ui::CheckBox* checkRollplay_ = nullptr;
  ui::CheckBox* checkAutologin_ = nullptr;
  ui::Control* rollplayEdit_ = nullptr;
  ui::Control* picEdit_ = nullptr;
  ui::Control* videoEdit_ = nullptr;

  std::string picPath_;
  std::string videoPath_;
  std::string language_;  // the chosen code
  bool picChosen_ = false;
  bool videoChosen_ = false;
  // The main window's folders as this window opened.
  std::string mainPicPath_;
  std::string mainVideoPath_;
  // As opened.
  std::string openPicPath_;
  std::string openVideoPath_;
  bool openAutorun_ = false;
  bool openRollplay_ = false;
  std::string openInterval_;
  std::string openLanguage_;
};

}  // namespace tavrin
