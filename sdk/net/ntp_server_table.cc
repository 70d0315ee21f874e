// The shipped time server table.
#include "sdk/net/ntp_server_table.h"

namespace tavrin {

// The eleven fixed entries come first, then the three ports for timeHost and then for cloudHost,
// giving 11 + 2 × 3 = 17 entries, the count kNtpServerTableSize states.
std::vector<NtpServerEntry> ShippedNtpServers(const std::string& timeHost, const std::string& cloudHost) {
  std::vector<NtpServerEntry> table = {
      {"162.159.200.1", "123"},  {"216.239.35.0", "123"},   {"0.pool.ntp.org", "123"},
      {"1.pool.ntp.org", "123"}, {"2.pool.ntp.org", "123"}, {"3.pool.ntp.org", "123"},
      {"time.nist.gov", "123"},  {"ntp.ubuntu.com", "123"}, {"time.cloudflare.com", "123"},
      {"time.google.com", "123"}, {"ptbtime1.ptb.de", "123"},
  };
  // Hosts are appended as given, so two equal host settings still add three entries each.
  for (const std::string& host : {timeHost, cloudHost})
    for (const char* port : {"123", "37", "1037"}) table.push_back({host, port});
  return table;
}

}  // namespace tavrin
