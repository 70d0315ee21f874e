// Mappings from the server's wire records into the SDK's records, and the
// bounds applied to the lists before they are converted.
#pragma once

#include <cstddef>
#include <list>
#include <string>
#include <vector>

#include "sdk/include/device_records.h"
#include "sdk/include/message_records.h"
#include "sdk/msg/signal_answers.h"

namespace tavrin {

// Longest lists taken from one server message; entries past them are
// dropped with a Warning.
inline constexpr size_t kMaxListedDevices = 4096;
inline constexpr size_t kMaxDeviceGroups = 256;
inline constexpr size_t kMaxListedMessages = 4096;
inline constexpr size_t kMaxVideoSegments = 65536;
inline constexpr size_t kMaxRelayServers = 64;
inline constexpr size_t kMaxRelayMasks = 1024;
inline constexpr size_t kMaxPictures = 64;

// Truncates `list` to `bound`, logging what was dropped under `what`.
template <class List>
void CapList(List& list, size_t bound, const char* what);
void LogCapped(const char* what, size_t had, size_t bound);

template <class List>
void CapList(List& list, size_t bound, const char* what) {
  if (list.size() <= bound) return;
  LogCapped(what, list.size(), bound);
  list.resize(bound);
}

// A message entry of 1037 or 1066.
PushMessage ToPushMessage(const MsgMsgEntry& entry);
// A message entry of 1035.
MessageSummary ToMessageSummary(const MsgMsgEntry& entry);
// Converts a message-list answer into its summaries one entry at a time, so
// that a list of 100,000 entries is never held as full records beside its
// summaries. Returns false, with `out` empty, when the answer's ret is not 0.
// Throws what UnpackMsgListRsp throws for the same object.
bool ToMessageSummaries(const msgpack::object& object, std::vector<MessageSummary>& out);
// A system entry of 1043, whose cid is the message's.
PushMessage ToSysPushMessage(const MsgSysMsgEntry& entry, const std::string& cid);
// Overwrites the device's camera settings from 1057 or 1059.
void ApplyCameraSettings(const MsgCameraSettingsRsp& answer, CameraSettings& settings);
// Updates the device from 1067.
void ApplyDevStatus(const MsgDevStatus& status, DeviceInfo& device);
// Rebuilds the device list and groups from a device-list answer: only listed
// os codes, the first entry of a cid kept, every group lists its cids.
void BuildDeviceList(const MsgDevListRsp& answer, DeviceMap& devices, std::list<DevListEntry>& groups);

}  // namespace tavrin
