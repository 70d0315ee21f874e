// Settings that keep the SDK on this machine, for the end-to-end test, the
// demo and the benchmarks: no time query, no gateway mapping, silent sound,
// the LAN worker on 127.0.0.1 (any free ports of its own) broadcasting to
// 127.255.255.255 and reaching devices on `lanDevicePort`.
#pragma once

#include <cstdint>

#include "sdk/include/sdk_settings.h"

namespace tavrin {

inline SdkSettings LoopbackSdkSettings(uint16_t lanDevicePort) {
  SdkSettings settings;
  settings.conductor.ntp = false;
  settings.conductor.upnp = false;
  settings.conductor.media.soundDevice = "null";
  FactoryWorkerSettings lan = FactoryWorkerSettings::ForMode(0);
  lan.bindAddress = "127.0.0.1";
  lan.udpPort = 0;
  lan.tcpPort = 0;
  lan.broadcastAddress = "127.255.255.255";
  lan.devicePort = lanDevicePort;
  lan.tablePort = lanDevicePort;
  settings.lan = lan;
  return settings;
}

}  // namespace tavrin
