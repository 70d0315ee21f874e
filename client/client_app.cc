// ClientApp: the program's start-up sequence.
#include "client/client_app.h"

#include <QDialog>
#include <cerrno>

#include "client/client_log.h"
#include "client/crash_handler.h"
#include "client/single_instance_lock.h"
#include "client/skin_folder.h"
#include "client/working_directory.h"

#ifndef TAVRIN_INSTALL_DATADIR
// Empty unless the build defines the install data folder.
#define TAVRIN_INSTALL_DATADIR ""
#endif

namespace tavrin {
namespace {

// Adapts a QDialog to ModalWindow: it owns the dialog, and ShowModal runs the dialog's own modal
// loop and returns its result.
class DialogWindow : public ModalWindow {
 public:
  explicit DialogWindow(std::unique_ptr<QDialog> dialog) : dialog_(std::move(dialog)) {}
  int ShowModal() override { return dialog_->exec(); }

 private:
  std::unique_ptr<QDialog> dialog_;
};

void Log(ClientLogSeverity severity, const std::string& text) { ClientLog(severity, __FILE__, text); }

}  // namespace

// A null dialog gives a null window, which InitInstance treats as a failed start.
std::unique_ptr<ModalWindow> MakeModalDialog(std::unique_ptr<QDialog> dialog) {
  if (!dialog) return nullptr;
  return std::make_unique<DialogWindow>(std::move(dialog));
}

// Fills in options left empty: the name the program was invoked by, the executable's folder and
// the build's data folder.
ClientApp::ClientApp(MainWindowFactory factory, ClientAppOptions options)
    : factory_(std::move(factory)), options_(std::move(options)) {
  if (options_.programName.empty()) options_.programName = program_invocation_short_name;
  if (options_.executableDir.empty()) options_.executableDir = ExecutableDirectory();
  if (options_.installDataDir.empty()) options_.installDataDir = TAVRIN_INSTALL_DATADIR;
}

// Returns 1 when the working folder cannot be entered or no main window is made, and 0 otherwise,
// also when another instance holds the lock. The working folder comes first because the crash
// report and lock paths are built from it; a missing skin folder or crash handler only logs a
// warning.
int ClientApp::InitInstance() {
  // The client runs unprivileged: there is no elevation step.
  std::string error;
  context_.workingDirectory = ResolveWorkingDirectory();
  if (!EnterWorkingDirectory(context_.workingDirectory, &error)) {
    Log(ClientLogSeverity::kError, error);
    return 1;
  }

  context_.skinFolder = FindSkinFolder(options_.executableDir, options_.installDataDir);
  if (context_.skinFolder.empty())
    Log(ClientLogSeverity::kWarning, std::string("skin folder ") + kSkinFolderName + " not found");

  if (!InstallCrashHandler(CrashReportPath(context_.workingDirectory, options_.programName)))
    Log(ClientLogSeverity::kWarning, "crash handler not installed");

  // Taken before the main window starts the SDK, so a second copy never
  // touches the network, the database or opt.ini.
  SingleInstanceLock instanceLock(SingleInstanceLock::DefaultPath(context_.workingDirectory));
  // The lock object lives until InitInstance returns, so it is held for the whole life of the main
  // window.
  if (!instanceLock.TryLock()) {
    Log(ClientLogSeverity::kInfo, "another instance is running");
    if (options_.onAlreadyRunning) options_.onAlreadyRunning();
    return 0;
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
