/*
 * Makes the main window and wraps it as a modal window that owns the dialog. If creating the
 * window fails, no window is given back, and a dialog asked to quit is never shown.
 */
#include "client/main_window_factory.h"

namespace tavrin {
namespace {

class MainModalWindow : public ModalWindow {
 public:
  explicit MainModalWindow(std::unique_ptr<VelmoraDialog> dialog) : dialog_(std::move(dialog)) {}
  int ShowModal() override {
    // When quitting has already been asked for, the window is not shown at all; the call still
    // returns 0.
    if (dialog_->quitRequested()) return 0;
    dialog_->CenterWindow();
    dialog_->ShowModal();
    return 0;
  }

 private:
  std::unique_ptr<VelmoraDialog> dialog_;
};

}  // namespace

std::unique_ptr<ModalWindow> MakeMainWindow(const StartupContext& context, VelmoraDialogOptions options) {
  options.workingDirectory = context.workingDirectory;
  auto dialog = std::make_unique<VelmoraDialog>(std::move(options));
  if (dialog->Create(nullptr, kMainWindowTitle) == 0) return nullptr;
  return std::make_unique<MainModalWindow>(std::move(dialog));
}

}  // namespace tavrin
