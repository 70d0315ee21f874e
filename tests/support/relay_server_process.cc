// Starting the stand-in relay servers and reading their addresses and ports.
#include "tests/support/relay_server_process.h"

#include <cstdlib>
#include <sstream>

namespace tavrin::testing {
namespace {

std::vector<std::string> SplitCommas(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  std::string item;
  while (std::getline(in, item, ',')) out.push_back(item);
  return out;
}

}  // namespace

bool RelayServerProcess::Start(int relays, int ports, std::string* error, const std::string& firstHost) {
  std::string portList;
  // Each 0 asks the script for a free port: for 3 ports this builds 0,0,0.
  for (int i = 0; i < ports; ++i) portList += i == 0 ? "0" : ",0";
  std::vector<std::string> args = {"--relays", std::to_string(relays), "--ports", portList};
  if (!firstHost.empty()) {
    args.push_back("--host");
    args.push_back(firstHost);
  }
  if (!StartScript("relay_server.py", args, error)) {
    return false;
  }
  // Reads the comma lists from the READY fields relay and ports. An entry that is not a number
  // becomes port 0, because atoi returns 0.
  addresses_ = SplitCommas(Field("relay"));
  for (const std::string& p : SplitCommas(Field("ports"))) ports_.push_back(static_cast<uint16_t>(std::atoi(p.c_str())));
  // A count that differs from what was asked, including an absent field, stops the process so that
  // it is not left running.
  if (static_cast<int>(addresses_.size()) != relays || static_cast<int>(ports_.size()) != ports) {
    *error = "READY line does not list the relays";
    Stop();
    return false;
  }
  return true;
}

}  // namespace tavrin::testing
