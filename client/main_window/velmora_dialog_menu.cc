// The main window's side of its menu (MenuPart): the settings, roll-play
// and language the menu's windows change, acting on this window.
#include <errno.h>

#include "client/main_window/main_window_text_ids.h"
#include "client/main_window/menu_part.h"
#include "client/main_window/sign_in_part.h"
#include "client/main_window/velmora_dialog.h"
#include "ui/message_box.h"
#include "ui/string_table.h"

namespace tavrin {

std::unique_ptr<MenuPart> VelmoraDialog::MakeMenu() {
  MenuPart::Port port;
  port.postToMain = [this](ui::UINT msg) { PostMessage(msg, 0, 0); };
  port.tellLater = [this](const std::string& text) {
    RunOnUi([this, text] {
      ui::MessageBox(GetHWND(), text, ui::LoadString(main_window_text::kIdPrompt), ui::MB_OK, langId_);
    });
  };
  port.sdk = [this] { return sdk_.get(); };
  port.langId = [this] { return langId_; };
  port.setLangId = [this](unsigned langId) { langId_ = langId; };
  port.startRollplay = [this] { live_->StartRollplay(); };
  port.stopRollplay = [this] { StopRollplay(); };
  // A running roll-play takes the new pace from its next step.
  port.rollplayPaceChanged = [this] { live_->RestartRollplayTimer(); };
  port.initControls = [this] { InitControls(); };
  port.refreshTreeTexts = [this] { RefreshTreeTexts(); };
  port.sessionId = [this] { return signIn_->sessionId(); };
  MenuPart::Files files;
  files.settingsPath = SettingsPath();
  files.workingDirectory = options_.workingDirectory;
  files.crashReportName = options_.crashReportName.empty() ? std::string(program_invocation_short_name) + ".dmp"
                                                           : options_.crashReportName;
  return std::make_unique<MenuPart>(std::move(port), *this, settings_, std::move(files));
}

ui::WindowHandle VelmoraDialog::feedbackWindow() const { return menu_->feedbackWindow(); }

MainWindowPort& VelmoraDialog::mainPort() { return *menu_; }

}  // namespace tavrin
