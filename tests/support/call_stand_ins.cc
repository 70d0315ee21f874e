/*
 * Starts the relays, then the cloud on a sample config rewritten with their addresses and ports,
 * then the device script pointed at the cloud's port; each step needs the one before it.
 */
#include "tests/support/call_stand_ins.h"

namespace tavrin::testing {

bool CallStandIns::Start(const std::string& dir, std::string* error) {
  if (!relays.Start(2, 2, error)) return false;
  const std::string config =
      CloudServerProcess::WriteSampleWithRelays(relays.addresses(), relays.ports(), dir + "/cloud.json");
  if (!cloud.Start(error, config)) return false;
  return device.StartScript("simulated_device.py",
                            {"--devices", "2", "--first-host", "127.0.0.10", "--cloud",
                             "127.0.0.1:" + std::to_string(cloud.port())},
                            error);
}

}  // namespace tavrin::testing
