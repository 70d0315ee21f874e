// Answers and unasked messages of the cloud server: one record per layout
// and one unpack function per record. Every unpack function starts from a
// record with its id preset and every field at its default, so a shorter
// array leaves the rest at the defaults and extra elements are ignored; an
// element of the wrong type throws MsgBadCast and nothing is returned.
// Header-only messages (3, 26, 27) need only UnpackMsgHeader.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <msgpack/object_fwd.hpp>

#include "sdk/msg/msg_fields.h"
#include "sdk/msg/msg_header.h"
#include "sdk/msg/signal_entries.h"
#include "sdk/msg/signal_requests.h"

namespace tavrin {

// Each record constructor below presets one of these ids, and the catalogue decoders use the same
// numbers as literals, so a changed value has to change in both places.
enum SignalAnswerId : int32_t {
  kMsgKeepAliveRsp = 3,
  kMsgHistoryError = 13,
  kMsgVideoList = 15,
  kMsgDoorBellCall = 16,
  kMsgServerConfig = 18,
  kMsgRelayServers = 19,
  kMsgRelayMask = 21,
  kMsgOtherClientAnswer = 26,
  kMsgMustReLogin = 27,
  kMsgVersionRsp = 107,
  kMsgSdcardChanged = 114,
  kMsgFormatSdcardRsp = 119,
  kMsgRegisterCodeRsp = 1002,
  kMsgUserRegisterRsp = 1006,
  kMsgLogoutByServer = 1009,
  kMsgUserLoginRsp = 1013,
  kMsgLoginWithSessionRsp = 1015,
  kMsgBindDevRsp = 1017,
  kMsgUnbindDevRsp = 1019,
  kMsgAccountRsp = 1025,
  kMsgDevListRsp = 1029,
  kMsgMsgListRsp = 1035,
  kMsgMsgsByTimeRsp = 1037,
  kMsgClearMsgRsp = 1039,
  kMsgIgnoreMsgRsp = 1041,
  kMsgSysMsgRsp = 1043,
  kMsgDelMsgByCidRsp = 1045,
  kMsgSetCameraRsp = 1057,
  kMsgCameraSettingsRsp = 1059,
  kMsgDevUpdate = 1064,
  kMsgDevOffline = 1065,
  kMsgServerPush = 1066,
  kMsgDevStatus = 1067,
  kMsgCallerListRsp = 1070,
  kMsgDelCallerRsp = 1086,
  kMsgDoorSensorRsp = 1105,
};

// 13: two int32 (time value, error code).
struct MsgInt2 : MsgHeader {
  // Only id 13 uses this layout, so no id parameter is offered.
  MsgInt2() : MsgHeader(kMsgHistoryError) {}
  int32_t value1 = 0;
  int32_t value2 = 0;
  // The order of the member pointers is the order of the array elements after the header; swapping
  // the two here would swap which wire element lands in which field.
  static constexpr auto Fields() { return MsgFields(&MsgInt2::value1, &MsgInt2::value2); }
};

// A message whose payload is one list: 15 (video segments), 21 (relay
// masks, from the server and in the camera role).
template <class T>
struct MsgListPayload : MsgHeader {
  explicit MsgListPayload(int32_t id) : MsgHeader(id) {}
  // A default-built payload has id 0; the unpack functions pass 15 or 21 so that an empty array
  // still leaves a real id.
  MsgListPayload() : MsgListPayload(0) {}
  std::vector<T> list;
  // Fields lists just the one member, so the list is element 3 and anything after it is ignored.
  static constexpr auto Fields() { return MsgFields(&MsgListPayload::list); }
};
using MsgVideoList = MsgListPayload<MsgVideoSegment>;
using MsgRelayMaskList = MsgListPayload<uint32_t>;

// 16 (time of the call, picture URL) and 1017 (ret, text).
struct MsgRetString : MsgHeader {
  // Defaults to 1017 so a plain construction matches the bind answer; 16 is chosen through the id
  // argument.
  explicit MsgRetString(int32_t id = kMsgBindDevRsp) : MsgHeader(id) {}
  int32_t ret = 0;
  std::string text;
  static constexpr auto Fields() { return MsgFields(&MsgRetString::ret, &MsgRetString::text); }
};

// 18.
struct MsgServerConfig : MsgHeader {
  MsgServerConfig() : MsgHeader(kMsgServerConfig) {}
  std::vector<MsgServerSetting> settings;
  // keepAlive follows the settings list as the second element after the header; the full example
  // gives 60.
  int32_t keepAlive = 0;  // seconds
  static constexpr auto Fields() { return MsgFields(&MsgServerConfig::settings, &MsgServerConfig::keepAlive); }
};

// 19: relay addresses (numeric texts) and ports.
struct MsgRelayServers : MsgHeader {
  MsgRelayServers() : MsgHeader(kMsgRelayServers) {}
  // Addresses and ports arrive as two separate lists; nothing in this record ties their lengths
  // together, so a reader pairing them by index has to check both sizes.
  std::vector<std::string> addresses;
  std::vector<uint16_t> ports;
  static constexpr auto Fields() { return MsgFields(&MsgRelayServers::addresses, &MsgRelayServers::ports); }
};

// 107.
struct MsgVersionRsp : MsgHeader {
  MsgVersionRsp() : MsgHeader(kMsgVersionRsp) {}
  // Seven elements after the header, read in the listed order; a shorter answer leaves url,
  // version and the extras empty or zero.
  int32_t ret = 0;
  std::string text;
  int32_t hasNewVersion = 0;
  std::string url;
  std::string version;
  int32_t extraValue = 0;
  std::string extraText;
  static constexpr auto Fields() {
    using M = MsgVersionRsp;
    return MsgFields(&M::ret, &M::text, &M::hasNewVersion, &M::url, &M::version, &M::extraValue,
                     &M::extraText);
  }
};

// 114, 119.
struct MsgSdcardState : MsgHeader {
  explicit MsgSdcardState(int32_t id = kMsgSdcardChanged) : MsgHeader(id) {}
  int32_t present = 0;  // non-zero = present
  // Sizes are int64: the full example's total is 2^36 and used 2^35, both beyond 32 bits; present,
  // total, used and error are elements 3 to 6.
  int64_t total = 0;
  int64_t used = 0;
  int32_t error = 0;
  static constexpr auto Fields() {
    using M = MsgSdcardState;
    return MsgFields(&M::present, &M::total, &M::used, &M::error);
  }
};

// 1002.
struct MsgReportSmsPhoneRsp : MsgHeader {
  MsgReportSmsPhoneRsp() : MsgHeader(kMsgRegisterCodeRsp) {}
  int32_t ret = 0;
  std::string text;
  std::string phone;
  static constexpr auto Fields() {
    using M = MsgReportSmsPhoneRsp;
    return MsgFields(&M::ret, &M::text, &M::phone);
  }
};

// 1006, 1013, 1015.
struct MsgLoginRsp : MsgHeader {
  // Defaults to 1013 for the plain login answer; 1006 and 1015 reuse the layout through the id
  // argument.
  explicit MsgLoginRsp(int32_t id = kMsgUserLoginRsp) : MsgHeader(id) {}
  int32_t ret = 0;
  // Elements count the header's three elements (id, caller, callee) as 0 to 2, so ret is element 3
  // and text4 element 4.
  std::string text4;
  std::string callerId;  // element 5: the caller of later requests
  int32_t value6 = 0;
  std::string text7;
  int32_t value8 = 0;
  std::string localId;  // element 9
  std::string text10;
  int32_t value11 = 0;
  // settings is element 12 and groups element 16, the last; the full example carries one group of
  // two devices.
  std::vector<MsgServerSetting> settings;
  int32_t value13 = 0;
  int32_t value14 = 0;
  int32_t number = 0;  // element 15: the account's number
  std::vector<MsgDevGroup> groups;
  static constexpr auto Fields() {
    using M = MsgLoginRsp;
    // The fourteen member pointers must stay in element order; dropping one, even an unread one,
    // moves every later field onto the wrong element.
    return MsgFields(&M::ret, &M::text4, &M::callerId, &M::value6, &M::text7, &M::value8, &M::localId,
                     &M::text10, &M::value11, &M::settings, &M::value13, &M::value14, &M::number,
                     &M::groups);
  }
};

// 1019.
struct MsgUnbindRsp : MsgHeader {
  MsgUnbindRsp() : MsgHeader(kMsgUnbindDevRsp) {}
  int32_t ret = 0;
  std::string text;
  std::string cid;
  static constexpr auto Fields() { return MsgFields(&MsgUnbindRsp::ret, &MsgUnbindRsp::text, &MsgUnbindRsp::cid); }
};

// 1025. Elements 4 to 6 are not used.
struct MsgAccountRsp : MsgHeader {
  MsgAccountRsp() : MsgHeader(kMsgAccountRsp) {}
  int32_t ret = 0;
  std::string text;
  // value5 and value6 are elements 5 and 6 and, with text at element 4, make up the unused span;
  // they are still read, so a wrong type there still fails the whole answer.
  int32_t value5 = 0;
  int32_t value6 = 0;
  // The digits in text2, text3 and text4 do not match their element positions; only the Fields
  // order decides placement.
  std::string text4;  // element 7
  std::string text2;  // element 8
  // flag1 to flag3 are elements 9 to 11.
  int32_t flag1 = 0;  // non-zero = set
  int32_t flag2 = 0;
  int32_t flag3 = 0;
  std::string text3;  // element 12
  static constexpr auto Fields() {
    using M = MsgAccountRsp;
    return MsgFields(&M::ret, &M::text, &M::value5, &M::value6, &M::text4, &M::text2, &M::flag1,
                     &M::flag2, &M::flag3, &M::text3);
  }
};

// 1029.
struct MsgDevListRsp : MsgHeader {
  MsgDevListRsp() : MsgHeader(kMsgDevListRsp) {}
  int32_t ret = 0;
  std::string text;
  int32_t value5 = 0;
  // groups is element 6, after ret, text and value5, and uses the same group layout as the login
  // answer.
  std::vector<MsgDevGroup> groups;
  static constexpr auto Fields() {
    using M = MsgDevListRsp;
    return MsgFields(&M::ret, &M::text, &M::value5, &M::groups);
  }
};

// 1035.
struct MsgMsgListRsp : MsgHeader {
  MsgMsgListRsp() : MsgHeader(kMsgMsgListRsp) {}
  int32_t ret = 0;
  std::string text;
  // Entries use the same MsgMsgEntry layout as the pushed message 1066.
  std::vector<MsgMsgEntry> messages;
  static constexpr auto Fields() {
    return MsgFields(&MsgMsgListRsp::ret, &MsgMsgListRsp::text, &MsgMsgListRsp::messages);
  }
};

// 1037.
struct MsgGetMsgByTimeRsp : MsgHeader {
  MsgGetMsgByTimeRsp() : MsgHeader(kMsgMsgsByTimeRsp) {}
  int32_t ret = 0;
  std::string text;
  std::string cid;
  int32_t value6 = 0;
  int32_t value7 = 0;
  std::vector<MsgMsgEntry> messages;
  static constexpr auto Fields() {
    using M = MsgGetMsgByTimeRsp;
    return MsgFields(&M::ret, &M::text, &M::cid, &M::value6, &M::value7, &M::messages);
  }
};

// 1039.
struct MsgClearMsgRsp : MsgHeader {
  MsgClearMsgRsp() : MsgHeader(kMsgClearMsgRsp) {}
  int32_t ret = 0;
  std::string text;
  std::string cid;
  static constexpr auto Fields() {
    return MsgFields(&MsgClearMsgRsp::ret, &MsgClearMsgRsp::text, &MsgClearMsgRsp::cid);
  }
};

// 1041.
struct MsgIgnoreMsgRsp : MsgHeader {
  MsgIgnoreMsgRsp() : MsgHeader(kMsgIgnoreMsgRsp) {}
  int32_t ret = 0;
  std::string text;
  static constexpr auto Fields() { return MsgFields(&MsgIgnoreMsgRsp::ret, &MsgIgnoreMsgRsp::text); }
};

// 1043.
struct MsgSysMsgRsp : MsgHeader {
  MsgSysMsgRsp() : MsgHeader(kMsgSysMsgRsp) {}
  int32_t ret = 0;
  std::string text;
  std::string cid;  // given to every entry as its cid
  std::vector<MsgSysMsgEntry> messages;
  static constexpr auto Fields() {
    using M = MsgSysMsgRsp;
    return MsgFields(&M::ret, &M::text, &M::cid, &M::messages);
  }
};

// 1045.
struct MsgDelMsgByCidRsp : MsgHeader {
  MsgDelMsgByCidRsp() : MsgHeader(kMsgDelMsgByCidRsp) {}
  int32_t ret = 0;
  std::string text;
  std::string cid;
  // The times are int64 so time values beyond 32 bits convert.
  std::vector<int64_t> times;
  int32_t deleteFlag = 0;  // 1 = deleted
  static constexpr auto Fields() {
    using M = MsgDelMsgByCidRsp;
    return MsgFields(&M::ret, &M::text, &M::cid, &M::times, &M::deleteFlag);
  }
};

// 1057, 1059: the CameraSettings fields in the answer's order; elements 3
// to 6, 16 and 17 are not used.
struct MsgCameraSettingsRsp : MsgHeader {
  explicit MsgCameraSettingsRsp(int32_t id = kMsgCameraSettingsRsp) : MsgHeader(id) {}
  // The unused fields stay in the Fields list as placeholders: removing them would move cid onto
  // element 3 and shift every later field. They are still type-checked, so a wrong type there
  // still fails the answer.
  int32_t unused3 = 0;
  std::string unused4;
  int32_t unused5 = 0;
  int32_t unused6 = 0;
  std::string cid;
  std::string text;
  int32_t flag0 = 0;   // non-zero = set
  // The record itself holds all 64 bits; the catalogue's full example puts (1 << 33) + 5 here,
  // whose lower 32 bits are 5.
  int64_t value1 = 0;  // the lower 32 bits are kept
  int64_t value2 = 0;  // the lower 32 bits are kept
  int32_t value3 = 0;
  int32_t value4 = 0;
  int32_t value5 = 0;
  int32_t value6 = 0;
  // Placeholders for elements 16 and 17, between value6 and value7.
  int32_t unused16 = 0;
  int32_t unused17 = 0;
  int32_t value7 = 0;
  int32_t value8 = 0;
  int32_t value9 = 0;
  int32_t flag1 = 0;
  int32_t flag2 = 0;
  int32_t value10 = 0;
  static constexpr auto Fields() {
    using M = MsgCameraSettingsRsp;
    return MsgFields(&M::unused3, &M::unused4, &M::unused5, &M::unused6, &M::cid, &M::text, &M::flag0,
                     &M::value1, &M::value2, &M::value3, &M::value4, &M::value5, &M::value6,
                     &M::unused16, &M::unused17, &M::value7, &M::value8, &M::value9, &M::flag1,
                     &M::flag2, &M::value10);
  }
};

// 1064.
struct MsgDevUpdate : MsgHeader {
  MsgDevUpdate() : MsgHeader(kMsgDevUpdate) {}
  std::string cid;
  int32_t netType = 0;
  std::string netName;
  std::string version;
  static constexpr auto Fields() {
    using M = MsgDevUpdate;
    return MsgFields(&M::cid, &M::netType, &M::netName, &M::version);
  }
};

// 1066: one message entry, flattened after the header. The entry is a base,
// so its field list applies to this record unchanged.
struct MsgPushRsp : MsgHeader, MsgMsgEntry {
  // The entry base is default-built, so fields absent from a short push keep the entry's defaults.
  MsgPushRsp() : MsgHeader(kMsgServerPush) {}
  static constexpr auto Fields() { return MsgMsgEntry::Fields(); }
};

// 1067.
struct MsgDevStatus : MsgHeader {
  // The header's caller of this message holds the device's cid in the full example; the payload
  // starts at element 3 with netType.
  MsgDevStatus() : MsgHeader(kMsgDevStatus) {}
  int32_t netType = 0;
  std::string netName;
  std::string version;
  std::string sysVersion;
  std::string text7;
  // The full example gives (1 << 32) + 7, whose lower 32 bits are 7.
  int64_t value1 = 0;  // the lower 32 bits are kept
  int32_t hasSdcard = 0;
  int32_t sdcardError = 0;
  int64_t total = 0;
  int64_t used = 0;
  float floatValue = 0.0f;
  int32_t flag = 0;
  std::string mac;
  static constexpr auto Fields() {
    using M = MsgDevStatus;
    return MsgFields(&M::netType, &M::netName, &M::version, &M::sysVersion, &M::text7, &M::value1,
                     &M::hasSdcard, &M::sdcardError, &M::total, &M::used, &M::floatValue, &M::flag,
                     &M::mac);
  }
};

// 1070.
struct MsgGetBoorBellCallListRsp : MsgHeader {
  MsgGetBoorBellCallListRsp() : MsgHeader(kMsgCallerListRsp) {}
  int32_t ret = 0;
  std::string text;
  std::vector<MsgCallerEntry> callers;
  static constexpr auto Fields() {
    using M = MsgGetBoorBellCallListRsp;
    return MsgFields(&M::ret, &M::text, &M::callers);
  }
};

// 1086.
struct MsgDelDoorBellCallInfoRsp : MsgHeader {
  MsgDelDoorBellCallInfoRsp() : MsgHeader(kMsgDelCallerRsp) {}
  int32_t ret = 0;
  std::string text;
  static constexpr auto Fields() {
    return MsgFields(&MsgDelDoorBellCallInfoRsp::ret, &MsgDelDoorBellCallInfoRsp::text);
  }
};

// 1105.
struct MsgClientMagGetWarnRsp : MsgHeader {
  MsgClientMagGetWarnRsp() : MsgHeader(kMsgDoorSensorRsp) {}
  int32_t ret = 0;
  std::string text;
  int32_t alarm = 0;  // non-zero = enabled
  static constexpr auto Fields() {
    using M = MsgClientMagGetWarnRsp;
    return MsgFields(&M::ret, &M::text, &M::alarm);
  }
};

// Unpack functions. Those of shared records take the id to preset, which
// only an empty array leaves in place.
MsgInt2 UnpackInt2Msg(const msgpack::object& obj);
MsgVideoList UnpackVideoList(const msgpack::object& obj);
MsgRelayMaskList UnpackRelayList(const msgpack::object& obj);
// Default ids match the constructors' defaults, so calling without an id equals building the
// record plainly.
MsgRetString UnpackRetString(const msgpack::object& obj, int32_t id = kMsgBindDevRsp);
MsgServerConfig UnpackServerConfig(const msgpack::object& obj);
MsgRelayServers UnpackRelayServers(const msgpack::object& obj);
MsgVersionRsp UnpackVersionRsp(const msgpack::object& obj);
MsgSdcardState UnpackSdcardState(const msgpack::object& obj, int32_t id = kMsgSdcardChanged);
MsgReportSmsPhoneRsp UnpackReportSmsPhoneRsp(const msgpack::object& obj);
MsgLoginRsp UnpackLoginRsp(const msgpack::object& obj, int32_t id = kMsgUserLoginRsp);
// MsgInt is declared with the requests; 1009 is its default here and 20001 is passed for the robot
// acknowledgement.
MsgInt UnpackIntMsg(const msgpack::object& obj, int32_t id = kMsgLogoutByServer);
MsgUnbindRsp UnpackUnbindRsp(const msgpack::object& obj);
MsgAccountRsp UnpackAccountRsp(const msgpack::object& obj);
MsgDevListRsp UnpackDevListRsp(const msgpack::object& obj);
MsgMsgListRsp UnpackMsgListRsp(const msgpack::object& obj);
MsgGetMsgByTimeRsp UnpackGetMsgByTimeRsp(const msgpack::object& obj);
MsgClearMsgRsp UnpackClearMsgRsp(const msgpack::object& obj);
MsgIgnoreMsgRsp UnpackIgnoreMsgRsp(const msgpack::object& obj);
MsgSysMsgRsp UnpackSysMsgRsp(const msgpack::object& obj);
MsgDelMsgByCidRsp UnpackDelMsgByCidRsp(const msgpack::object& obj);
MsgCameraSettingsRsp UnpackCameraSettingsRsp(const msgpack::object& obj,
                                             int32_t id = kMsgCameraSettingsRsp);
MsgDevUpdate UnpackDevUpdate(const msgpack::object& obj);
// 1065 by default; the same record also serves cid requests such as unbind.
MsgCidReq UnpackCidMsg(const msgpack::object& obj, int32_t id = kMsgDevOffline);
MsgPushRsp UnpackPushRsp(const msgpack::object& obj);
MsgDevStatus UnpackDevStatus(const msgpack::object& obj);
MsgGetBoorBellCallListRsp UnpackGetBoorBellCallListRsp(const msgpack::object& obj);
MsgDelDoorBellCallInfoRsp UnpackDelDoorBellCallInfoRsp(const msgpack::object& obj);
MsgClientMagGetWarnRsp UnpackClientMagGetWarnRsp(const msgpack::object& obj);
MsgRobot UnpackRobot(const msgpack::object& obj);

}  // namespace tavrin
