/*
 * Turns TAVRIN_* environment variables into SdkSettings and builds the program's SDK object from
 * them. Each value must pass a strict check: exactly "1" for the switches, IPv4 dotted form for
 * addresses, and plain digits 1-65535 for the port. A value that fails is ignored and the default
 * stays. The optional LAN settings are made only when at least one LAN value passes, and
 * CreateProgramSdk reads the environment again on every call.
 */
#include "client/app/program_sdk.h"
#include "client/app/sdk_environment.h"

#include <arpa/inet.h>

#include <cstdlib>

namespace tavrin {
namespace {

std::string Env(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? std::string(value) : std::string();
}

bool IsIpv4(const std::string& text) {
  in_addr out{};
  return inet_pton(AF_INET, text.c_str(), &out) == 1;
}

// 1-65535 in plain digits, else 0.
uint16_t PortOf(const std::string& text) {
  // The five-character cap keeps strtol far from overflow, and the digit check already refuses
  // signs and spaces: "-5" and "12a" give 0, "65536" passes the cap but fails the range, and
  // "00080" gives 80.
  if (text.empty() || text.size() > 5 || text.find_first_not_of("0123456789") != std::string::npos) return 0;
  const long port = std::strtol(text.c_str(), nullptr, 10);
  return port > 0 && port <= 65535 ? static_cast<uint16_t>(port) : 0;
}

}  // namespace

SdkSettings SdkSettingsFromEnvironment() {
  SdkSettings settings;
  if (Env("TAVRIN_NO_NTP") == "1") settings.conductor.ntp = false;
  if (Env("TAVRIN_NO_UPNP") == "1") settings.conductor.upnp = false;
  const std::string sound = Env("TAVRIN_AUDIO_DEVICE");
  // rfind at position 0 is a prefix test, so any other value, such as "pulse", keeps the default
  // device.
  if (sound == "null" || sound.rfind("wav:", 0) == 0) settings.conductor.media.soundDevice = sound;

  const std::string bind = Env("TAVRIN_LAN_BIND");
  const std::string broadcast = Env("TAVRIN_LAN_BROADCAST");
  const uint16_t devicePort = PortOf(Env("TAVRIN_LAN_PORT"));
  const bool goodBind = IsIpv4(bind), goodBroadcast = IsIpv4(broadcast);
  if (goodBind || goodBroadcast || devicePort != 0) {
    FactoryWorkerSettings lan = FactoryWorkerSettings::ForMode(0);
    if (goodBind) lan.bindAddress = bind;
    if (goodBroadcast) lan.broadcastAddress = broadcast;
    if (devicePort != 0) {
      // The devices own the protocol's port here: ours are then any free ones.
      lan.devicePort = devicePort;
      lan.tablePort = devicePort;
      lan.udpPort = 0;
      lan.tcpPort = 0;
    }
    settings.lan = lan;
  }
  return settings;
}

QztApi* CreateProgramSdk(const std::string& logFolder) {
  return CreateQztApi(true, logFolder, SdkSettingsFromEnvironment());
}

}  // namespace tavrin
