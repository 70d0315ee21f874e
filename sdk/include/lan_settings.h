// FactoryWorkerSettings: the addresses and ports of the SDK's LAN worker,
// defaulting to the LAN device protocol's values; tests move them to
// loopback addresses and free ports.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace tavrin {

// The LAN device protocol's ports.
inline constexpr uint16_t LOCAL_UDP_PORT = 10009;
inline constexpr uint16_t LOCAL_UDP_PORT_FACTORY = 10008;
inline constexpr uint16_t LOCAL_TCP_PORT = 54321;

// The most devices the LAN worker keeps in its table unless told otherwise.
inline constexpr size_t kLanDeviceTableCapacity = 1024;

struct FactoryWorkerSettings {
  std::string bindAddress = "0.0.0.0";
  uint16_t udpPort = LOCAL_UDP_PORT;            // bound (0: any free port)
  std::string broadcastAddress = "255.255.255.255";
  uint16_t devicePort = LOCAL_UDP_PORT_FACTORY;  // f_ping broadcast and f_play go here
  uint16_t tablePort = LOCAL_UDP_PORT_FACTORY;   // file-transfer requests go here
  uint16_t tcpPort = LOCAL_TCP_PORT;             // factory mode
  size_t maxDevices = kLanDeviceTableCapacity;

  // The protocol's values for mode 0 (client) or 1 (factory).
  static FactoryWorkerSettings ForMode(int mode);
};

}  // namespace tavrin
