// The devices heard on the LAN: cid → (ip, when last heard), refreshed by
// every f_ping_ack, and where the last file request for each cid went.
// Invariants: the table never holds more than its capacity, and one source
// address never holds more than kMaxCidsPerAddress cids (a real host answers
// for one or a few). A new cid beyond either bound evicts the entry heard
// longest ago (of the table, or of that address) only when that entry is
// outside the hold window; otherwise the newcomer is refused. So a flood of
// invented cids costs bounded memory and can push out only silent devices,
// never one heard within the window. An entry heard within the hold window
// also keeps its address: another host answering for the same cid is refused
// until the device has been silent that long. The file-request addresses are
// bounded the same way. Times are the 64-bit millisecond clock. Not locked:
// the owner serialises access.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>

#include "sdk/include/lan_settings.h"

namespace tavrin {

struct LanDeviceEntry {
  std::string ip;
  int64_t lastHeard = 0;
};

// What Refresh did with an answer.
enum class LanRefresh {
  kTaken,
  kHeldByAnother,  // the cid answers from another address within the hold window
  kTableFull,      // a new cid, and every entry is within the hold window
  kAddressFull,    // a new cid for an address holding its bound, all within the window
};

class LanDeviceTable {
 public:
  static constexpr size_t kDefaultCapacity = kLanDeviceTableCapacity;
  static constexpr size_t kMaxCidsPerAddress = 16;

  static constexpr size_t kMaxFileRequests = 64;

  // holdMs: how long an entry keeps its address against other hosts and
  // its place against newcomers.
  explicit LanDeviceTable(size_t capacity = kDefaultCapacity, int64_t holdMs = 0)
      : capacity_(capacity ? capacity : 1), holdMs_(holdMs) {}

  // Sets cid's entry to ip heard at nowMs, adding it when missing. Anything
  // but kTaken leaves the table unchanged.
  LanRefresh Refresh(const std::string& cid, const std::string& ip, int64_t nowMs);
  // The entry of cid, if any.
  std::optional<LanDeviceEntry> Find(const std::string& cid) const;
  // Heard less than windowMs before nowMs.
  bool IsOnline(const std::string& cid, int64_t nowMs, int64_t windowMs) const;

  // Remembers that a file request for cid went to ip.
  void NoteFileRequest(const std::string& cid, const std::string& ip);
  // The last file request for cid went to ip.
  bool IsFileRequestAddress(const std::string& cid, const std::string& ip) const;

  size_t size() const { return entries_.size(); }
  size_t capacity() const { return capacity_; }

 private:
  using AgeOrder = std::set<std::pair<int64_t, std::string>>;  // (lastHeard, cid), oldest first

  bool Held(int64_t lastHeard, int64_t nowMs) const { return nowMs - lastHeard < holdMs_; }
  // `order` (the table's or an address's), holding at most `bound`, can
  // take one more cid: it is below the bound or its oldest entry is no
  // longer held (and is the one to evict).
  bool HasRoom(const AgeOrder& order, size_t bound, int64_t nowMs) const;
  const AgeOrder& AddressEntries(const std::string& ip) const;
  void Insert(const std::string& cid, const LanDeviceEntry& entry);
  void Erase(const std::string& cid);

  size_t capacity_;
  int64_t holdMs_;
  std::map<std::string, std::string> fileRequests_;  // cid → ip
  std::deque<std::string> fileRequestOrder_;         // cids, oldest request first
  std::map<std::string, LanDeviceEntry> entries_;
  AgeOrder byAge_;
  std::map<std::string, AgeOrder> byAddress_;  // ip → its entries, oldest first
};

}  // namespace tavrin
