// ConductorSettings: everything by which the conductor reaches beyond the
// machine (network time, the LAN gateway, sound devices), so tests and the
// demo keep every packet on loopback. Defaults are the shipped ones.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "sdk/include/media_settings.h"

namespace tavrin {

namespace rtc {
class Thread;
}
class MediaAgent;
class MediaAgentObserver;

struct NtpServerEntry {
  std::string host;  // an IPv4 literal or a host name
  std::string port;  // decimal
};

struct ConductorSettings {
  bool ntp = true;                         // query network time at creation
  std::vector<NtpServerEntry> ntpServers;  // empty: the shipped table
  bool upnp = true;                        // map a port on the LAN gateway
  MediaSettings media;
  // Builds the media agent in place of CreateMediaAgent (tests).
  std::function<std::unique_ptr<MediaAgent>(MediaAgentObserver*, rtc::Thread* worker)> mediaFactory;
};

}  // namespace tavrin
