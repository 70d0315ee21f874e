// Requests the SDK sends to the cloud server: one record per layout, its
// pack function, the builders that map the SDK's argument records onto the
// wire order, and the rule that fills each request's header.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "sdk/include/account_records.h"
#include "sdk/include/device_records.h"
#include "sdk/include/event_records.h"
#include "sdk/include/message_records.h"
#include "sdk/msg/msg_fields.h"
#include "sdk/msg/msg_header.h"

namespace tavrin {

// Request ids.
enum SignalRequestId : int32_t {
  kMsgAudioSetting = 9,
  kMsgPlayVideoByTime = 11,
  kMsgGetVideoList = 14,
  kMsgGetRelayMask = 20,
  kMsgCameraLogin = 100,
  kMsgCheckVersion = 106,
  kMsgGetCameraSettingsV2 = 111,
  kMsgFormatSdcard = 118,
  kMsgGetRegisterCode = 1001,
  kMsgUserRegister = 1005,
  kMsgUserLogin = 1012,
  kMsgLoginWithSession = 1014,
  kMsgBindDev = 1016,
  kMsgUnbindDev = 1018,
  kMsgGetAccount = 1024,
  kMsgRefreshDevList = 1028,
  kMsgGetMsgContents = 1034,
  kMsgGetMsgsByTime = 1036,
  kMsgClearMsgByCid = 1038,
  kMsgIgnoreMsg = 1040,
  kMsgGetSysMsgs = 1042,
  kMsgDelMsgByCid = 1044,
  kMsgSetCamera = 1056,
  kMsgGetCameraSettings = 1058,
  kMsgGetDoorBellCallerList = 1069,
  kMsgDelDoorBellCaller = 1085,
  kMsgUserLogout = 1091,
  kMsgSetDoorSensor = 1102,
  kMsgGetDoorSensorSettings = 1104,
  kMsgUserLoginV2 = 1107,
  kMsgRobotSend = 20000,
  kMsgRobotAck = 20001,
};

// Payload: one string, the cid (1018, 1038, 1058, 1104; also server 1065).
struct MsgCidReq : MsgHeader {
  explicit MsgCidReq(int32_t id = kMsgUnbindDev) : MsgHeader(id) {}
  std::string cid;
  static constexpr auto Fields() { return MsgFields(&MsgCidReq::cid); }
};

// Payload: one int32 (1102, 20001; also server 1009, 20001).
struct MsgInt : MsgHeader {
  explicit MsgInt(int32_t id = kMsgSetDoorSensor) : MsgHeader(id) {}
  int32_t value = 0;
  static constexpr auto Fields() { return MsgFields(&MsgInt::value); }
};

// Payload: one int64 time (11, 1085).
struct MsgTimeReq : MsgHeader {
  explicit MsgTimeReq(int32_t id = kMsgPlayVideoByTime) : MsgHeader(id) {}
  int64_t time = 0;
  static constexpr auto Fields() { return MsgFields(&MsgTimeReq::time); }
};

// 1036: cid and time.
struct MsgCidTimeReq : MsgHeader {
  MsgCidTimeReq() : MsgHeader(kMsgGetMsgsByTime) {}
  std::string cid;
  int64_t time = 0;
  static constexpr auto Fields() { return MsgFields(&MsgCidTimeReq::cid, &MsgCidTimeReq::time); }
};

// 1069: a time range.
struct MsgTimeRangeReq : MsgHeader {
  MsgTimeRangeReq() : MsgHeader(kMsgGetDoorBellCallerList) {}
  int64_t begin = 0;
  int64_t end = 0;
  static constexpr auto Fields() { return MsgFields(&MsgTimeRangeReq::begin, &MsgTimeRangeReq::end); }
};

// 9: the peer's speaker and microphone switches.
struct MsgAudioSetting : MsgHeader {
  MsgAudioSetting() : MsgHeader(kMsgAudioSetting) {}
  bool speaker = false;
  bool mike = false;
  std::vector<int32_t> reserved;  // carried by the record, never packed
  static constexpr auto Fields() { return MsgFields(&MsgAudioSetting::speaker, &MsgAudioSetting::mike); }
};

// 100, from CameraLoginInfo.
struct MsgCameraLoginReq : MsgHeader {
  MsgCameraLoginReq() : MsgHeader(kMsgCameraLogin) {}
  std::string cid;
  int32_t number1 = 0;
  std::string text4;
  int32_t kind = 4;  // always 4
  std::string text2;
  std::string text3;
  int32_t number2 = 0;
  std::string text1;
  static constexpr auto Fields() {
    using M = MsgCameraLoginReq;
    return MsgFields(&M::cid, &M::number1, &M::text4, &M::kind, &M::text2, &M::text3, &M::number2,
                     &M::text1);
  }
};

// 106.
struct MsgCheckVersionReq : MsgHeader {
  MsgCheckVersionReq() : MsgHeader(kMsgCheckVersion) {}
  int16_t kind = 1;  // the client always sends 1
  std::string version;
  std::string text;
  static constexpr auto Fields() {
    return MsgFields(&MsgCheckVersionReq::kind, &MsgCheckVersionReq::version, &MsgCheckVersionReq::text);
  }
};

// 1001, from RegisterCodeInfo.
struct MsgRegisterCodeReq : MsgHeader {
  MsgRegisterCodeReq() : MsgHeader(kMsgGetRegisterCode) {}
  int32_t number1 = 0;
  std::string text1;
  int32_t number2 = 0;
  std::string text2;
  static constexpr auto Fields() {
    using M = MsgRegisterCodeReq;
    return MsgFields(&M::number1, &M::text1, &M::number2, &M::text2);
  }
};

// 1005, 1012, 1014: 18 payload elements; the builders below fill them per
// operation. Members are named after the UserLogin column.
struct MsgLoginReq : MsgHeader {
  explicit MsgLoginReq(int32_t id = kMsgUserLogin) : MsgHeader(id) {}
  int32_t value3 = 0;
  std::string user;
  std::string password;  // lower-case hex MD5 of the password text
  int32_t value6 = 1;
  std::string version;
  std::string text1;
  std::string text4;
  int32_t number1 = 0;
  std::string text2;
  int64_t value12 = 0;
  std::string text5;
  std::string text3;
  std::string text15;
  int32_t number2 = 0;
  std::string text6;
  std::string text18;
  std::string session;
  std::string text20;
  static constexpr auto Fields() {
    using M = MsgLoginReq;
    return MsgFields(&M::value3, &M::user, &M::password, &M::value6, &M::version, &M::text1,
                     &M::text4, &M::number1, &M::text2, &M::value12, &M::text5, &M::text3,
                     &M::text15, &M::number2, &M::text6, &M::text18, &M::session, &M::text20);
  }
};

// 1107, from LoginInfoV2 (no digest applied).
struct MsgLoginV2Req : MsgHeader {
  MsgLoginV2Req() : MsgHeader(kMsgUserLoginV2) {}
  int32_t number1 = 0;
  std::string text1;
  std::string text2;
  int32_t value6 = 1;
  std::string text3;
  std::string text4;
  std::string text5;
  int32_t number2 = 0;
  std::string text6;
  std::string text7;
  std::string text8;
  std::string text9;  // the user name
  std::string text15;
  static constexpr auto Fields() {
    using M = MsgLoginV2Req;
    return MsgFields(&M::number1, &M::text1, &M::text2, &M::value6, &M::text3, &M::text4, &M::text5,
                     &M::number2, &M::text6, &M::text7, &M::text8, &M::text9, &M::text15);
  }
};

// 1016.
struct MsgBindDevReq : MsgHeader {
  MsgBindDevReq() : MsgHeader(kMsgBindDev) {}
  std::string cid;
  int32_t force = 0;  // 0 or 1
  std::string timezone;
  std::string alias;
  std::string mac;
  static constexpr auto Fields() {
    using M = MsgBindDevReq;
    return MsgFields(&M::cid, &M::force, &M::timezone, &M::alias, &M::mac);
  }
};

// 1044, from DelMsgInfo.
struct MsgDelMsgReq : MsgHeader {
  MsgDelMsgReq() : MsgHeader(kMsgDelMsgByCid) {}
  std::string cid;
  std::vector<int64_t> times;
  int32_t deleteFlag = 0;  // 0 or 1
  static constexpr auto Fields() {
    return MsgFields(&MsgDelMsgReq::cid, &MsgDelMsgReq::times, &MsgDelMsgReq::deleteFlag);
  }
};

// 1056, from CameraSettings.
struct MsgSetCameraReq : MsgHeader {
  MsgSetCameraReq() : MsgHeader(kMsgSetCamera) {}
  std::string cid;
  int32_t flag0 = 0;
  int64_t value1 = 0;
  int64_t value2 = 0;
  int32_t value3 = 0;
  int32_t value4 = 0;
  int32_t value5 = 0;
  int32_t value6 = 0;
  std::string text;
  int32_t value7 = 0;
  int32_t value8 = 0;
  int32_t value9 = 0;
  int32_t flag1 = 0;
  int32_t flag2 = 0;
  int32_t value10 = 0;
  static constexpr auto Fields() {
    using M = MsgSetCameraReq;
    return MsgFields(&M::cid, &M::flag0, &M::value1, &M::value2, &M::value3, &M::value4, &M::value5,
                     &M::value6, &M::text, &M::value7, &M::value8, &M::value9, &M::flag1, &M::flag2,
                     &M::value10);
  }
};

// 20000, in both directions.
struct MsgRobot : MsgHeader {
  MsgRobot() : MsgHeader(kMsgRobotSend) {}
  std::vector<std::string> targets;
  int32_t ack = 0;  // 1: an acknowledgement is wanted
  int32_t sn = 0;
  std::string text;
  static constexpr auto Fields() {
    return MsgFields(&MsgRobot::targets, &MsgRobot::ack, &MsgRobot::sn, &MsgRobot::text);
  }
};

// Pack functions, one per request record. A header-only request packs with
// PackMsgHeader.
std::string PackRequest(const MsgCidReq& msg);
std::string PackRequest(const MsgInt& msg);
std::string PackRequest(const MsgTimeReq& msg);
std::string PackRequest(const MsgCidTimeReq& msg);
std::string PackRequest(const MsgTimeRangeReq& msg);
std::string PackRequest(const MsgAudioSetting& msg);
std::string PackRequest(const MsgCameraLoginReq& msg);
std::string PackRequest(const MsgCheckVersionReq& msg);
std::string PackRequest(const MsgRegisterCodeReq& msg);
std::string PackRequest(const MsgLoginReq& msg);
std::string PackRequest(const MsgLoginV2Req& msg);
std::string PackRequest(const MsgBindDevReq& msg);
std::string PackRequest(const MsgDelMsgReq& msg);
std::string PackRequest(const MsgSetCameraReq& msg);
std::string PackRequest(const MsgRobot& msg);

// Builders from the operations' arguments. The login builders take the
// password's hex MD5, computed once by the operation.
MsgLoginReq MakeUserLoginReq(const LoginInfo& info, const std::string& passwordMd5);
MsgLoginReq MakeUserRegisterReq(const LoginInfo& info, const std::string& passwordMd5);
MsgLoginReq MakeLoginWithSessionReq(const std::string& session, int32_t number,
                                    const std::string& text1, const std::string& version,
                                    const std::string& text2);
MsgLoginV2Req MakeLoginV2Req(const LoginInfoV2& info);
MsgCameraLoginReq MakeCameraLoginReq(const CameraLoginInfo& info);
MsgRegisterCodeReq MakeRegisterCodeReq(const RegisterCodeInfo& info);
MsgCheckVersionReq MakeCheckVersionReq(const std::string& version, const std::string& text);
MsgSetCameraReq MakeSetCameraReq(const CameraSettings& settings);
MsgDelMsgReq MakeDelMsgReq(const DelMsgInfo& info);
MsgRobot MakeRobotMsg(const RobotMsg& robot);
RobotMsg ToRobotMsg(const MsgRobot& msg);  // ack 1 becomes true

// Who a request's header names.
enum class HeaderParty {
  kEmpty,
  kCallerId,  // the caller id of the current login
  kCid,       // the device the operation concerns
  kPeer,      // the device of the last ConnectCamera
  kSender,    // the caller of the message being answered
};

struct RequestRule {
  int32_t id;
  HeaderParty caller;
  HeaderParty callee;
  int32_t answerId;  // 0: no answer handled
};

// The rule of a request id, or nullptr for an id that is not a request.
const RequestRule* FindRequestRule(int32_t id);

// Fills caller and callee of `msg` by the rule of its msgId: callerId for
// kCallerId, `party` for kCid, kPeer and kSender (the device of the
// operation, the last call's device for 9, the robot message's sender for
// 20001). Returns false, leaving the header unchanged, for an id
// without a rule.
bool SetRequestHeader(MsgHeader& msg, const std::string& callerId, const std::string& party);

}  // namespace tavrin
