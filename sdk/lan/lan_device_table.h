// The devices heard on the LAN: cid → (ip, when last heard), refreshed by
// every f_ping_ack, and where the last file request for each cid went.
// Invariants: the table never holds more than its capacity; a new cid
// beyond it evicts the entry heard longest ago, so a flood of invented cids
// costs bounded memory and pushes out only stale devices before fresh ones.
// An entry heard within the hold window keeps its address: another host
// answering for the same cid is refused until the device has been silent
// that long. The file-request addresses are bounded the same way. Times are
// the 64-bit millisecond clock. Not locked: the owner serialises access.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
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

  static constexpr size_t kMaxFileRequests = 64;

  // holdMs: how long an entry keeps its address against other hosts.
  explicit LanDeviceTable(size_t capacity = kDefaultCapacity, int64_t holdMs = 0)
      : capacity_(capacity ? capacity : 1), holdMs_(holdMs) {}

  // Sets cid's entry to ip heard at nowMs, adding it when missing. False,
  // and nothing changed, when the entry holds another address heard less
  // than the hold window ago.
  bool Refresh(const std::string& cid, const std::string& ip, int64_t nowMs);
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
  size_t capacity_;
  int64_t holdMs_;
  std::map<std::string, std::string> fileRequests_;  // cid → ip
  std::deque<std::string> fileRequestOrder_;         // cids, oldest request first
  std::map<std::string, LanDeviceEntry> entries_;
  std::set<std::pair<int64_t, std::string>> byAge_;  // (lastHeard, cid), oldest first
};

}  // namespace tavrin
