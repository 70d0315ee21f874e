/*
 * Turns the server's unpacked wire records into the SDK's records field by field, cutting lists to
 * the bounds declared in the header and logging each cut. Device lists are rebuilt from nothing
 * into a map and group list the caller owns; the dispatcher builds them outside the state lock and
 * then moves them in. A message-list answer is converted without holding every full entry at once:
 * the list element is split off, the rest unpacked, the conversion budget charged as if full
 * records were built, and each element turned into a summary in turn. Wire values held as 32-bit
 * by the SDK keep only their low 32 bits.
 */
#include "sdk/api/sdk_record_mapping.h"

#include "base/logging.h"
#include "sdk/api/device_type_codes.h"
#include "sdk/msg/msg_conversion_budget.h"
#include "sdk/msg/msg_fields.h"
#include "sdk/msg/msg_raw_list.h"

namespace tavrin {

// `had` is not always exact: BuildDeviceList passes its current size plus one at the point where
// it stops.
void LogCapped(const char* what, size_t had, size_t bound) {
  TAVRIN_LOG(LS_WARNING) << "QZTAPI|" << what << " list of " << had << " cut to " << bound;
}

PushMessage ToPushMessage(const MsgMsgEntry& entry) {
  PushMessage m;
  m.msgType = MapPushType(entry.msgType);
  m.cid = entry.cid;
  m.userName = entry.userName;
  m.time = entry.time;
  m.text1 = entry.text1;
  m.text2 = entry.text2;
  m.number1 = entry.number1;
  m.text3 = entry.text3;
  m.title = entry.title;
  m.pictures = entry.pictures;
  CapList(m.pictures, kMaxPictures, "pictures");
  m.text4 = entry.text4;
  m.number2 = entry.number2;
  // The push type comes from the entry's os code, not from its msgType.
  m.pushType = OsToDeviceType(entry.os);
  return m;
}

MessageSummary ToMessageSummary(const MsgMsgEntry& entry) {
  MessageSummary s;
  s.msgType = MapPushType(entry.msgType);
  s.time = entry.time;
  s.cid = entry.cid;
  // An os of -1 marks a summary with no device: noDevice is set and deviceType keeps its default.
  if (entry.os == -1) {
    s.noDevice = true;
  } else {
    s.deviceType = OsToDeviceType(entry.os);
  }
  s.number = entry.value8;
  // msgType here is already mapped by MapPushType. Type 1 takes text1 and type 10 takes text2; any
  // other type takes the title only when the cid is the literal "system", and otherwise the text
  // stays empty.
  if (s.msgType == 1) {
    s.text = entry.text1;
  } else if (s.msgType == 10) {
    s.text = entry.text2;
  } else if (entry.cid == "system") {
    s.text = entry.title;
  }
  return s;
}

PushMessage ToSysPushMessage(const MsgSysMsgEntry& entry, const std::string& cid) {
  PushMessage m;
  m.msgType = MapPushType(entry.msgType);
  m.cid = cid;
  // Keeps only the low 32 bits, read as signed: 4294967301 (2^32 + 5) becomes 5, and 4294967295
  // becomes -1.
  m.time = static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(entry.time)));
  m.title = entry.title;
  // Always exactly one picture, even when the entry's picture is empty.
  m.pictures.push_back(entry.picture);
  m.pushType = OsToDeviceType(entry.os);
  return m;
}

namespace {
int32_t Low32(int64_t v) { return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(v))); }
}  // namespace

// Every field here is overwritten, cid included; a flag is true for any nonzero wire value.
void ApplyCameraSettings(const MsgCameraSettingsRsp& a, CameraSettings& s) {
  s.cid = a.cid;
  s.flag0 = a.flag0 != 0;
  s.value1 = Low32(a.value1);
  s.value2 = Low32(a.value2);
  s.value3 = a.value3;
  s.value4 = a.value4;
  s.value5 = a.value5;
  s.value6 = a.value6;
  s.text = a.text;
  s.value7 = a.value7;
  s.value8 = a.value8;
  s.value9 = a.value9;
  s.flag1 = a.flag1 != 0;
  s.flag2 = a.flag2 != 0;
  s.value10 = a.value10;
}

// Touches only these status fields plus version, sysVersion and mac; the device's cid, type and
// settings stay as the device list set them.
void ApplyDevStatus(const MsgDevStatus& m, DeviceInfo& d) {
  d.status.netType = m.netType;
  d.status.netName = m.netName;
  d.version = m.version;
  d.sysVersion = m.sysVersion;
  d.mac = m.mac;
  d.status.value1 = Low32(m.value1);
  d.status.hasSdcard = m.hasSdcard != 0;
  d.status.sdcardError = m.sdcardError;
  d.status.total = m.total;
  d.status.used = m.used;
  d.status.floatValue = m.floatValue;
  d.status.flag = m.flag != 0;
}

void BuildDeviceList(const MsgDevListRsp& answer, DeviceMap& devices, std::list<DevListEntry>& groups) {
  // Both outputs are cleared first, so the result reflects only this answer; an answer with no
  // groups leaves both empty.
  devices.clear();
  groups.clear();
  size_t groupCount = 0;
  for (const MsgDevGroup& group : answer.groups) {
    // The count rises before the check, so the 257th group logs and ends the loop, and the first
    // 256 are kept. The log reports the answer's full group count.
    if (++groupCount > kMaxDeviceGroups) {
      LogCapped("device group", answer.groups.size(), kMaxDeviceGroups);
      break;
    }
    DevListEntry entry;
    entry.value1 = group.value1;
    entry.value2 = group.value2;
    entry.value3 = group.value3;
    entry.name = group.name;
    entry.value4 = group.value4;
    for (const MsgDevEntry& e : group.devices) {
      // An unlisted os code skips the entry entirely: it is neither in the map nor in the group's
      // cids.
      if (!IsListedOs(e.os)) continue;
      // Once 4096 distinct cids are held, the first new cid ends this group's loop, but a cid
      // already in the map still passes. The outer loop goes on, so each later group is still
      // pushed with the cids it took, and each new cid met there logs again.
      if (devices.size() >= kMaxListedDevices && devices.count(e.cid) == 0) {
        LogCapped("device", devices.size() + 1, kMaxListedDevices);
        break;
      }
      DeviceInfo d;
      d.number = e.number;
      d.type = OsToDeviceType(e.os);
      d.cid = e.cid;
      d.text1 = e.text1;
      d.version = e.version;
      d.cameraSettings.cid = e.cid;
      d.doorSensor.cid = e.cid;
      d.status.cid = e.cid;
      d.status.netType = e.netType;
      d.status.netName = e.netName;
      d.status.hasSdcard = e.hasSdcard != 0;
      d.status.sdcardError = e.sdcardError;
      d.status.hasText = !e.text4.empty();
      // Only os codes 17 and 6 are kept on the record; any other listed code is stored as 0.
      d.os = (e.os == 17 || e.os == 6) ? e.os : 0;
      // A cid repeated in a later group keeps its first record but is still pushed to that group's
      // cids, so one cid can appear in several groups.
      devices.emplace(e.cid, std::move(d));  // an earlier entry of the cid stays
      entry.cids.push_back(e.cid);
    }
    groups.push_back(std::move(entry));
  }
  TAVRIN_LOG(LS_INFO) << "QZTAPI|" << "qztdevices.size : " << devices.size();
}

bool ToMessageSummaries(const msgpack::object& object, std::vector<MessageSummary>& out) {
  // The build fails if lists of MsgMsgEntry get a per-list bound, since this conversion keeps
  // every element the budget admits.
  static_assert(kMsgListBound<MsgMsgEntry> == 0, "the answer keeps every entry the budget admits");
  out.clear();
  MsgConversionBudget budget(object);  // shared by the conversions below
  // The list is the answer's last element; the rest converts as before.
  constexpr uint32_t kListAt = msg_internal::ElementCount<MsgMsgListRsp>() - 1;
  msgpack::object head = object;
  const msgpack::object* list = nullptr;
  // `head` is a shallow copy sharing the array; shortening its size hides the list from UnpackMsg.
  // When the object is not an array longer than kListAt, the whole object is unpacked and no list
  // is taken.
  if (object.type == msgpack::type::ARRAY && object.via.array.size > kListAt) {
    list = &object.via.array.ptr[kListAt];
    head.via.array.size = kListAt;
  }
  const MsgMsgListRsp answer = UnpackMsg(head, MsgMsgListRsp());
  // With no list, `out` stays empty and the result is only the ret check.
  if (!list) return answer.ret == 0;
  const uint32_t count = MsgListSize(*list);
  // Charged as the full records were: the same answers are admitted.
  MsgConversionBudget::Charge(static_cast<size_t>(count) * sizeof(MsgMsgEntry));
  if (answer.ret != 0) return false;
  out.reserve(count);
  // A raw list (a large answer) is built one entry at a time.
  ForEachMsgListElement(*list, [&](const msgpack::object& element) {
    MsgMsgEntry entry;
    MsgConvertField(element, entry);
    out.push_back(ToMessageSummary(entry));
  });
  return true;
}

}  // namespace tavrin
