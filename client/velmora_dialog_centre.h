// The main window's side of the message centre's device actions. Until the
// live view's own operations are on the main window these only log, so the
// centre can be built and tested against the interface now.
#pragma once

#include <memory>

#include "client/centre_device_actions.h"

namespace tavrin {

class VelmoraDialog;

std::unique_ptr<CentreDeviceActions> MakeCentreDeviceActions(VelmoraDialog& dialog);

}  // namespace tavrin
