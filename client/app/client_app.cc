// ClientApp: the program's start-up sequence.
#include "client/app/client_app.h"

#include <cerrno>

#include <QString>

#include "client/common/client_log.h"
#include "client/common/failure_notices.h"
#include "client/settings/client_settings.h"
#include "client/app/crash_handler.h"
#include "client/app/single_instance_lock.h"
#include "client/app/skin_folder.h"
#include "client/settings/ui_language.h"
#include "client/app/working_directory.h"
#include "ui/message_box.h"
#include "ui/resource_folder.h"
#include "ui/string_table.h"
#include "ui/window.h"

#ifndef TAVRIN_INSTALL_DATADIR
#define TAVRIN_INSTALL_DATADIR ""
#endif

namespace tavrin {
namespace {

// String-table ids of the second-instance box.
constexpr int kAlreadyRunningTextId = 116;
constexpr int kPromptCaptionId = 169;

class ToolkitModalWindow : public ModalWindow {
 public:
  explicit ToolkitModalWindow(std::unique_ptr<ui::Window> window) : window_(std::move(window)) {}
  int ShowModal() override {
    window_->CenterWindow();
    return window_->ShowModal();
  }

 private:
  std::unique_ptr<ui::Window> window_;
};

void Log(ClientLogSeverity severity, const std::string& text, int line = __builtin_LINE()) {
  ClientLog(severity, __FILE__, text, line);
}

}  // namespace

std::unique_ptr<ModalWindow> MakeModalWindow(std::unique_ptr<ui::Window> window,
                                             const std::string& title) {
  if (!window || window->Create(nullptr, title) == 0) return nullptr;
  return std::make_unique<ToolkitModalWindow>(std::move(window));
}

ClientApp::ClientApp(MainWindowFactory factory, ClientAppOptions options)
    : factory_(std::move(factory)), options_(std::move(options)) {
  if (options_.programName.empty()) options_.programName = program_invocation_short_name;
  if (options_.executableDir.empty()) options_.executableDir = ExecutableDirectory();
  if (options_.installDataDir.empty()) options_.installDataDir = TAVRIN_INSTALL_DATADIR;
}

int ClientApp::InitInstance() {
  // The client runs unprivileged: there is no elevation step.
  std::string error;
  context_.workingDirectory = ResolveWorkingDirectory();
  if (!EnterWorkingDirectory(context_.workingDirectory, &error)) {
    // Without the folder there is no opt.ini to name a language: the
    // user's locale names it.
    ReportWorkingFolderUnusable(context_.workingDirectory, error, LanguageIdFor(DefaultLanguage()));
    return 1;
  }

  // Every window's skin is read from this folder.
  context_.skinFolder = FindSkinFolder(options_.executableDir, options_.installDataDir);
  if (context_.skinFolder.empty())
    Log(ClientLogSeverity::kWarning, std::string("skin folder ") + kSkinFolderName + " not found");
  else
    ui::SetResourceFolder(QString::fromStdString(context_.skinFolder));

  if (!InstallCrashHandler(CrashReportPath(context_.workingDirectory, options_.programName)))
    Log(ClientLogSeverity::kWarning, "crash handler not installed");

  // Read only: a second instance must not write opt.ini, but its refusal
  // speaks the user's language.
  context_.langId = ApplyLanguageSetting(context_.workingDirectory + "/" + kSettingsFileName);

  // Taken before the main window starts the SDK, so a second copy never
  // touches the network or the database, nor writes opt.ini.
  SingleInstanceLock instanceLock(SingleInstanceLock::PathIn(context_.workingDirectory));
  switch (instanceLock.Lock(&error)) {
    case SingleInstanceLock::Outcome::kTaken:
      break;
    case SingleInstanceLock::Outcome::kHeld:
      Log(ClientLogSeverity::kInfo, "another instance is running");
      ui::MessageBox(0, ui::LoadString(kAlreadyRunningTextId), ui::LoadString(kPromptCaptionId),
                     ui::MB_OK, context_.langId);
      return 0;
    case SingleInstanceLock::Outcome::kError:
      ReportWorkingFolderUnusable(context_.workingDirectory, error, context_.langId);
      return 1;
  }

  std::unique_ptr<ModalWindow> mainWindow = factory_ ? factory_(context_) : nullptr;
  if (!mainWindow) {
    Log(ClientLogSeverity::kError, "main window could not be created");
    return 1;
  }
  mainWindow->ShowModal();
  mainWindow.reset();  // before the lock goes, as the window owns the SDK
  return 0;
}

}  // namespace tavrin
