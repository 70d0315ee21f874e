// The bounded device table.
#include "sdk/lan/lan_device_table.h"

namespace tavrin {

// An answer from the cid's known ip always wins: re-inserting at nowMs moves the cid to the newest
// end of both age orders. Example with holdMs 10000: cid heard from ip A at 0 and answering from B
// at 5000 gets kHeldByAnother; at 10000 it moves to B.
LanRefresh LanDeviceTable::Refresh(const std::string& cid, const std::string& ip, int64_t nowMs) {
  auto it = entries_.find(cid);
  if (it != entries_.end() && it->second.ip == ip) {
    Erase(cid);
    Insert(cid, {ip, nowMs});
    return LanRefresh::kTaken;
  }
  if (it != entries_.end() && Held(it->second.lastHeard, nowMs)) return LanRefresh::kHeldByAnother;
  // A new cid, or one moving to ip: both bounds must have room for it.
  const bool moving = it != entries_.end();
  // Both bounds are checked before anything is erased, so any refusal leaves the table unchanged.
  if (!moving && !HasRoom(byAge_, capacity_, nowMs)) return LanRefresh::kTableFull;
  if (!HasRoom(AddressEntries(ip), kMaxCidsPerAddress, nowMs)) return LanRefresh::kAddressFull;
  // A moving cid does not grow the table, so only a new one evicts; HasRoom has already shown the
  // oldest entry is outside the hold window.
  if (!moving && byAge_.size() >= capacity_) Erase(std::string(byAge_.begin()->second));
  if (AddressEntries(ip).size() >= kMaxCidsPerAddress) Erase(std::string(AddressEntries(ip).begin()->second));
  if (moving) Erase(cid);
  Insert(cid, {ip, nowMs});
  return LanRefresh::kTaken;
}

// Only the oldest entry needs testing: if it is still held, every newer one is too.
bool LanDeviceTable::HasRoom(const AgeOrder& order, size_t bound, int64_t nowMs) const {
  return order.size() < bound || !Held(order.begin()->first, nowMs);
}

const LanDeviceTable::AgeOrder& LanDeviceTable::AddressEntries(const std::string& ip) const {
  // A shared empty set lets callers read an unknown address without adding it to byAddress_.
  static const AgeOrder kNone;
  auto it = byAddress_.find(ip);
  return it == byAddress_.end() ? kNone : it->second;
}

void LanDeviceTable::Insert(const std::string& cid, const LanDeviceEntry& entry) {
  entries_.insert_or_assign(cid, entry);
  byAge_.emplace(entry.lastHeard, cid);
  byAddress_[entry.ip].emplace(entry.lastHeard, cid);
}

// Removes the cid from all three indexes and drops an address whose set empties.
void LanDeviceTable::Erase(const std::string& cid) {
  auto it = entries_.find(cid);
  if (it == entries_.end()) return;
  const LanDeviceEntry entry = it->second;
  entries_.erase(it);
  byAge_.erase({entry.lastHeard, cid});
  auto source = byAddress_.find(entry.ip);
  source->second.erase({entry.lastHeard, cid});
  if (source->second.empty()) byAddress_.erase(source);
}

void LanDeviceTable::NoteFileRequest(const std::string& cid, const std::string& ip) {
  // A repeated cid only updates its ip and keeps its place; the 65th distinct cid evicts the
  // oldest.
  auto [it, added] = fileRequests_.insert_or_assign(cid, ip);
  (void)it;
  if (!added) return;
  fileRequestOrder_.push_back(cid);
  if (fileRequestOrder_.size() > kMaxFileRequests) {
    fileRequests_.erase(fileRequestOrder_.front());
    fileRequestOrder_.pop_front();
  }
}

bool LanDeviceTable::IsFileRequestAddress(const std::string& cid, const std::string& ip) const {
  auto it = fileRequests_.find(cid);
  return it != fileRequests_.end() && it->second == ip;
}

std::optional<LanDeviceEntry> LanDeviceTable::Find(const std::string& cid) const {
  auto it = entries_.find(cid);
  if (it == entries_.end()) return std::nullopt;
  return it->second;
}

// Example: window 10000, heard at 0, nowMs 10000 gives false.
bool LanDeviceTable::IsOnline(const std::string& cid, int64_t nowMs, int64_t windowMs) const {
  auto it = entries_.find(cid);
  return it != entries_.end() && nowMs - it->second.lastHeard < windowMs;
}

}  // namespace tavrin
