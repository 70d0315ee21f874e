// The program's main window for ClientApp: the main window made and created
// (its sign-in window runs inside), then run modally; when the sign-in was
// closed instead, the run ends at once with 0.
#pragma once

#include <memory>

#include "client/app/client_app.h"
#include "client/main_window/velmora_dialog.h"

namespace tavrin {

inline constexpr char kMainWindowTitle[] = "Orvane";

std::unique_ptr<ModalWindow> MakeMainWindow(const StartupContext& context, VelmoraDialogOptions options);

}  // namespace tavrin
