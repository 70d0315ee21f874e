// SdkSettings: everything by which the SDK reaches beyond the machine,
// given once to CreateQztApi. The defaults are the shipped values (public
// NTP servers, UPnP on the LAN gateway, LAN broadcast to 255.255.255.255 on
// the device protocol's ports); tests and the demo move them to loopback.
#pragma once

#include <optional>

#include "sdk/include/conductor_settings.h"
#include "sdk/include/lan_settings.h"
#include "sdk/include/tools_settings.h"

namespace tavrin {

struct SdkSettings {
  ConductorSettings conductor;
  // Unset: the LAN worker takes its mode's protocol values.
  std::optional<FactoryWorkerSettings> lan;
  ToolsSettings tools;
};

}  // namespace tavrin
