// The program's real SDK maker, installed by main. Kept apart from the
// settings (sdk_environment.h) so that Qt's sources can include it.
#pragma once

#include <string>

#include "sdk/include/qzt_api.h"

namespace tavrin {

// CreateQztApi with SdkSettingsFromEnvironment.
QztApi* CreateProgramSdk(const std::string& logFolder);

}  // namespace tavrin
