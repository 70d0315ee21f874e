// This side's candidates of a call, one entry per NetType (0 LAN, 1 mapped,
// 2 relay). An entry holds two records; only the first carries an address,
// the channel is stamped into both. Addresses and ports are kept in host
// order: ToMsgAddrEntries gives the wire records of the peer messages.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "sdk/msg/peer_messages.h"

namespace tavrin {

struct LocalAddrRecord {
  uint16_t channel = 0;
  uint32_t ipv4 = 0;  // host order
  uint16_t port = 0;
  bool operator==(const LocalAddrRecord&) const = default;
};
using LocalAddrEntry = std::array<LocalAddrRecord, 2>;
using LocalAddrEntries = std::array<LocalAddrEntry, 3>;

inline bool HasAddress(const LocalAddrEntry& e) { return e[0].ipv4 != 0 && e[0].port != 0; }

inline std::vector<MsgAddrEntry> ToMsgAddrEntries(const LocalAddrEntries& entries) {
  std::vector<MsgAddrEntry> out;
  for (const LocalAddrEntry& e : entries) {
    MsgAddrEntry m;
    for (const LocalAddrRecord& r : e) m.push_back(MakeAddrRecord(r.channel, r.ipv4, r.port));
    out.push_back(std::move(m));
  }
  return out;
}

}  // namespace tavrin
