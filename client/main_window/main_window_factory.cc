/*
 * Builds the main VelmoraDialog and its autopilot, creates the window, and wraps both in a
 * ModalWindow that owns them. The autopilot exists before Create, so it can drive the sign-in
 * window that runs inside Create.
 */
#include "client/main_window/main_window_factory.h"

#include "client/main_window/window_autopilot.h"

namespace tavrin {
namespace {

class MainModalWindow : public ModalWindow {
 public:
  MainModalWindow(std::unique_ptr<VelmoraDialog> dialog, std::unique_ptr<WindowAutopilot> autopilot)
      : dialog_(std::move(dialog)), autopilot_(std::move(autopilot)) {}
  int ShowModal() override {
    // A closed sign-in leaves quitRequested set; the run then ends at once, and it ends with 0
    // either way.
    if (dialog_->quitRequested()) return 0;
    dialog_->CenterWindow();
    dialog_->ShowModal();
    return 0;
  }

 private:
  std::unique_ptr<VelmoraDialog> dialog_;
  // Members are destroyed in reverse order, so autopilot_ goes before dialog_.
  std::unique_ptr<WindowAutopilot> autopilot_;  // goes before the window it drives
};

}  // namespace

std::unique_ptr<ModalWindow> MakeMainWindow(const StartupContext& context, VelmoraDialogOptions options) {
  options.workingDirectory = context.workingDirectory;
  auto dialog = std::make_unique<VelmoraDialog>(std::move(options));
  // Started before Create, which runs the sign-in window.
  auto autopilot = WindowAutopilot::FromEnvironment(*dialog);
  // When Create fails, nullptr is returned and the dialog and autopilot are destroyed here, the
  // autopilot first.
  if (dialog->Create(nullptr, kMainWindowTitle) == 0) return nullptr;
  return std::make_unique<MainModalWindow>(std::move(dialog), std::move(autopilot));
}

}  // namespace tavrin
