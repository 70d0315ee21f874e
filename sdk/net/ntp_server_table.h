// The time servers NtpClient asks, in order: two public servers given as
// IPv4 literals and nine by name, on port 123, then the service's time host
// and the cloud server's host, each on ports 123, 37 and 1037.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "sdk/include/conductor_settings.h"  // NtpServerEntry

namespace tavrin {

inline constexpr size_t kNtpServerTableSize = 17;

// The shipped table; `timeHost` and `cloudHost` are settings of the service.
std::vector<NtpServerEntry> ShippedNtpServers(const std::string& timeHost, const std::string& cloudHost);

}  // namespace tavrin
