// NatRelayTables: the relay server tables that every UDP NAT socket of one
// SDK instance shares. The network check fills them from the server's relay
// list and the NAT detector's result; a test makes its own. They are only
// touched on the worker thread that runs the sockets, so they carry no lock.
#pragma once

#include <cstdint>
#include <vector>

#include "base/ip_address.h"

namespace tavrin::rtc {

struct NatRelayTables {
  // Every relay server address, in the server's order.
  std::vector<IPAddress> relayIPList;
  // The UDP ports every relay address serves.
  std::vector<uint16_t> relayPortList;
  // The relay addresses that answered the last check, fastest first.
  std::vector<IPAddress> respondedRelayList;
  // One entry per (relay, port) pair, row-major by relay: index = relay
  // index in relayIPList × number of ports + port index; non-zero = the
  // pair answered.
  std::vector<int32_t> relayCheckResult;

  size_t PairCount() const { return relayIPList.size() * relayPortList.size(); }
};

}  // namespace tavrin::rtc
