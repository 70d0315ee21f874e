// DeviceList: writes on the UI thread under the lock, copies for every thread.
#include "client/main_window/device_list.h"

namespace tavrin {

// Copies the cids in list order under the lock, so a caller off the UI thread keeps its own vector
// even while Replace swaps the list.
std::vector<std::string> DeviceList::Cids() const {
  std::lock_guard<std::mutex> lock(lock_);
  std::vector<std::string> cids;
  for (const DeviceInfo& device : devices_) cids.push_back(device.cid);
  return cids;
}

// Find runs under the held lock and so does read, so read must not call a member that takes lock_
// again, because std::mutex is not recursive.
bool DeviceList::Read(const std::string& cid, const std::function<void(const DeviceInfo&)>& read) const {
  std::lock_guard<std::mutex> lock(lock_);
  const DeviceInfo* device = Find(cid);
  if (device) read(*device);
  return device != nullptr;
}

// The lambda writes only through a non-null pointer, so GetStatus(cid, nullptr) just asks whether
// cid is listed: 0 when it is, -1 when it is not.
int DeviceList::GetStatus(const std::string& cid, DeviceStatus* status) const {
  return Read(cid, [status](const DeviceInfo& device) { if (status) *status = device.status; }) ? 0 : -1;
}

int DeviceList::GetType(const std::string& cid, int* type) const {
  return Read(cid, [type](const DeviceInfo& device) { if (type) *type = device.type; }) ? 0 : -1;
}

// Walks the whole list rather than stopping at Find's first match: with two devices "100" of os 6
// and then 17 it returns 17, while GetType answers for the first.
int DeviceList::GetOs(const std::string& cid) const {
  std::lock_guard<std::mutex> lock(lock_);
  int os = -1;
  for (const DeviceInfo& device : devices_)
    if (device.cid == cid) os = device.os;  // the last one with that cid
  return os;
}

// Empty both for an unlisted cid and for a listed device with an empty version.
std::string DeviceList::GetVersion(const std::string& cid) const {
  std::string version;
  Read(cid, [&version](const DeviceInfo& device) { version = device.version; });
  return version;
}

std::string DeviceList::GetName(const std::string& cid) const {
  std::string name;
  Read(cid, [&name](const DeviceInfo& device) { name = device.text1; });
  return name;
}

std::string DeviceList::GetCurrentCid() const {
  std::lock_guard<std::mutex> lock(lock_);
  return currentCid_;
}

// Takes no lock: Read and Update call it with the lock held, and the UI thread calls it directly.
// The pointer holds until the next Replace or Clear.
const DeviceInfo* DeviceList::Find(const std::string& cid) const {
  for (const DeviceInfo& device : devices_)
    if (device.cid == cid) return &device;
  return nullptr;
}

void DeviceList::SetCurrent(const std::string& cid) {
  std::lock_guard<std::mutex> lock(lock_);
  currentCid_ = cid;
}

// Swaps under the lock, so a reader sees either the old list or the new one whole.
void DeviceList::Replace(std::vector<DeviceInfo> devices) {
  std::lock_guard<std::mutex> lock(lock_);
  devices_ = std::move(devices);
}

void DeviceList::Clear() { Replace({}); }

// Only the first device with cid changes, and change runs under the lock, so no reader sees a
// device half changed.
bool DeviceList::Update(const std::string& cid, const std::function<void(DeviceInfo&)>& change) {
  std::lock_guard<std::mutex> lock(lock_);
  for (DeviceInfo& device : devices_)
    if (device.cid == cid) {
      change(device);
      return true;
    }
  return false;
}

}  // namespace tavrin
