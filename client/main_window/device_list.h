// DeviceList: the main window's devices in the SDK's (cid) order and the
// device the user has in hand (the current one). It is written only on the
// user-interface thread, under one lock, so other threads (the history and
// message windows' workers, the SDK's) read copies under it; the UI thread
// reads it in place.
#pragma once

#include <functional>
#include <list>
#include <mutex>
#include <string>
#include <vector>

#include "sdk/include/device_records.h"

namespace tavrin {

class DeviceList {
 public:
  // A network state the device answers calls in.
  static bool IsOnline(int netType) { return netType != 0 && netType != 3; }

  // ---- Any thread: copies ----
  std::vector<std::string> Cids() const;
  // 0 and the device's status, -1 for a cid not listed.
  int GetStatus(const std::string& cid, DeviceStatus* status) const;
  int GetType(const std::string& cid, int* type) const;
  // The os code of the last device listed with cid, -1 for none.
  int GetOs(const std::string& cid) const;
  std::string GetVersion(const std::string& cid) const;
  // The device's name text (DeviceInfo::text1), empty for none.
  std::string GetName(const std::string& cid) const;
  std::string GetCurrentCid() const;

  // ---- UI thread ----
  const std::vector<DeviceInfo>& all() const { return devices_; }
  bool empty() const { return devices_.empty(); }
  // The device of cid, or null; changes go through Update.
  const DeviceInfo* Find(const std::string& cid) const;
  const std::string& current() const { return currentCid_; }
  void SetCurrent(const std::string& cid);
  void Replace(std::vector<DeviceInfo> devices);
  void Clear();
  // Changes the device of cid under the lock; false when it is not listed.
  bool Update(const std::string& cid, const std::function<void(DeviceInfo&)>& change);

 private:
  // Runs read on the device of cid under the lock; false when it is not listed.
  bool Read(const std::string& cid, const std::function<void(const DeviceInfo&)>& read) const;

  mutable std::mutex lock_;  // guards devices_ and currentCid_ against readers off the UI thread
  std::vector<DeviceInfo> devices_;
  std::string currentCid_;
};

}  // namespace tavrin
