// The entry object over the real conductor, media and LAN worker against the
// stand-in cloud, relays and simulated devices on loopback: settings that
// keep everything on this machine and waits on the recorded callback lines.
// Shared by the end-to-end test and the camera-connect benchmark.
#pragma once

#include <chrono>
#include <string>
#include <thread>

#include "sdk/api/api_test_support.h"
#include "sdk/include/qzt_api.h"
#include "sdk/include/sdk_settings.h"

namespace tavrin::testing {

// Loopback settings: no time query, no gateway mapping, silent sound, the
// LAN worker on 127.0.0.1 broadcasting to 127.255.255.255 and reaching
// devices on `lanDevicePort`.
inline SdkSettings LoopbackSdkSettings(uint16_t lanDevicePort) {
  SdkSettings settings;
  settings.conductor.ntp = false;
  settings.conductor.upnp = false;
  settings.conductor.media.soundDevice = "null";
  FactoryWorkerSettings lan = FactoryWorkerSettings::ForMode(0);
  lan.bindAddress = "127.0.0.1";
  lan.udpPort = 0;
  lan.broadcastAddress = "127.255.255.255";
  lan.devicePort = lanDevicePort;
  lan.tablePort = lanDevicePort;
  lan.tcpPort = 0;
  settings.lan = lan;
  return settings;
}

// Waits up to `ms` for a callback line starting with `prefix`; returns it
// (or "" on timeout). Lines before `skip` are not looked at.
inline std::string WaitLine(RecordingCallback& callback, const std::string& prefix, int ms = 15000,
                            size_t skip = 0) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  for (;;) {
    const std::vector<std::string> lines = callback.events.Get();
    for (size_t i = skip; i < lines.size(); ++i) {
      if (lines[i].rfind(prefix, 0) == 0) return lines[i];
    }
    if (std::chrono::steady_clock::now() >= deadline) return {};
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

}  // namespace tavrin::testing
