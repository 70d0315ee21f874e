// The devices heard on the LAN: cid → (ip, when last heard), refreshed by
// every f_ping_ack. Invariant: the table never holds more than its capacity;
// a new cid beyond it evicts the entry heard longest ago, so a flood of
// invented cids costs bounded memory and pushes out only stale devices
// before fresh ones. Times are the 64-bit millisecond clock. Not locked:
// the owner serialises access.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>

namespace tavrin {

struct LanDeviceEntry {
  std::string ip;
  int64_t lastHeard = 0;
};

class LanDeviceTable {
 public:
  static constexpr size_t kDefaultCapacity = 1024;

  explicit LanDeviceTable(size_t capacity = kDefaultCapacity) : capacity_(capacity ? capacity : 1) {}

  // Sets cid's entry to ip heard at nowMs, adding it when missing.
  void Refresh(const std::string& cid, const std::string& ip, int64_t nowMs);
  // The entry of cid, if any.
  std::optional<LanDeviceEntry> Find(const std::string& cid) const;
  // Heard less than windowMs before nowMs.
  bool IsOnline(const std::string& cid, int64_t nowMs, int64_t windowMs) const;

  size_t size() const { return entries_.size(); }
  size_t capacity() const { return capacity_; }

 private:
  size_t capacity_;
  std::map<std::string, LanDeviceEntry> entries_;
  std::set<std::pair<int64_t, std::string>> byAge_;  // (lastHeard, cid), oldest first
};

}  // namespace tavrin
