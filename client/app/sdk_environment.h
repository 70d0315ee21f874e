// The SDK's settings from the environment, so the demo and tests can keep
// the program's SDK on loopback. Unset variables leave the shipped values:
//   TAVRIN_LAN_BIND       address the LAN worker binds (e.g. 127.0.0.1)
//   TAVRIN_LAN_BROADCAST  where its discovery goes (e.g. 127.255.255.255)
//   TAVRIN_LAN_PORT       the devices' LAN port; its own ports are then free ones
//   TAVRIN_NO_NTP=1, TAVRIN_NO_UPNP=1  no time query, no gateway mapping
//   TAVRIN_AUDIO_DEVICE   "null" or "wav:<in>[;out=<path>]" (MediaSettings)
#pragma once

#include "sdk/include/sdk_settings.h"

namespace tavrin {

// Malformed values (a port outside 1-65535, an address that is not IPv4
// dotted form) are ignored and the shipped value kept.
SdkSettings SdkSettingsFromEnvironment();

}  // namespace tavrin
