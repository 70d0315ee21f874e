// The main window's side of the message centre's device actions: a message
// selects its device or opens it live, through the main window's own
// operations.
#pragma once

#include <memory>

#include "client/messages/centre_device_actions.h"

namespace tavrin {

class VelmoraDialog;

std::unique_ptr<CentreDeviceActions> MakeCentreDeviceActions(VelmoraDialog& dialog);

}  // namespace tavrin
