// The bounded device table.
#include "sdk/lan/lan_device_table.h"

namespace tavrin {

bool LanDeviceTable::Refresh(const std::string& cid, const std::string& ip, int64_t nowMs) {
  auto it = entries_.find(cid);
  if (it != entries_.end()) {
    if (it->second.ip != ip && nowMs - it->second.lastHeard < holdMs_) return false;
    byAge_.erase({it->second.lastHeard, cid});
    it->second = {ip, nowMs};
  } else {
    if (entries_.size() >= capacity_) {
      auto oldest = byAge_.begin();
      entries_.erase(oldest->second);
      byAge_.erase(oldest);
    }
    entries_.emplace(cid, LanDeviceEntry{ip, nowMs});
  }
  byAge_.emplace(nowMs, cid);
  return true;
}

void LanDeviceTable::NoteFileRequest(const std::string& cid, const std::string& ip) {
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

bool LanDeviceTable::IsOnline(const std::string& cid, int64_t nowMs, int64_t windowMs) const {
  auto it = entries_.find(cid);
  return it != entries_.end() && nowMs - it->second.lastHeard < windowMs;
}

}  // namespace tavrin
