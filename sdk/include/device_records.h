// Records describing one device as the SDK reports it: list entry, network
// and SD-card status, camera and door-sensor settings, device groups.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace tavrin {

struct CameraSettings {
  std::string cid;
  bool flag0 = false;
  int32_t value1 = 0;
  int32_t value2 = 0;
  int32_t value3 = 0;
  int32_t value4 = 0;
  int32_t value5 = 0;
  int32_t value6 = 0;
  std::string text;
  int32_t value7 = 0;
  int32_t value8 = 0;
  int32_t value9 = 0;
  bool flag1 = false;
  bool flag2 = false;
  int32_t value10 = 0;
};

struct DoorSensorSettings {
  std::string cid;
  bool enabled = false;
};

struct DeviceStatus {
  std::string cid;
  int32_t netType = 0;  // 0 means offline
  std::string netName;
  bool hasSdcard = false;
  int64_t used = 0;
  int64_t total = 0;
  int32_t sdcardError = 0;
  float floatValue = 0.0f;
  bool flag = false;
  int32_t value1 = 0;
  bool hasText = false;
};

struct DeviceInfo {
  int32_t number = 0;
  int32_t type = 0;  // device type code 1..6, 0 for an unknown os code
  std::string cid;
  std::string text1;
  std::string mac;
  std::string version;
  std::string sysVersion;
  CameraSettings cameraSettings;
  DoorSensorSettings doorSensor;
  DeviceStatus status;
  int32_t os = 0;  // 17 or 6 when the device's os code is one of those, else 0
};

// The device list: cid -> device, in cid order.
using DeviceMap = std::map<std::string, DeviceInfo>;

// One device group of the device list.
struct DevListEntry {
  int32_t value1 = 0;
  int32_t value2 = 0;
  int32_t value3 = 0;
  std::string name;
  int32_t value4 = 0;
  std::vector<std::string> cids;  // the group's accepted devices in order
};

}  // namespace tavrin
