// Pack functions, argument builders and header rules of the requests.
#include "sdk/msg/signal_requests.h"

#include <iterator>

namespace tavrin {

// Builds the wire records of the SDK's requests from its argument records, packs them, and fills
// each request's header from a fixed rule table. Each PackRequest overload hands its record to
// PackMsg, one overload per record type. The Make builders copy argument fields into the record's
// wire slots and turn bools into 1 or 0; ToRobotMsg maps an incoming robot record back.
// SetRequestHeader picks the rule by the record's msgId, so the id must be final before the header
// is set.
std::string PackRequest(const MsgCidReq& msg) { return PackMsg(msg); }
std::string PackRequest(const MsgInt& msg) { return PackMsg(msg); }
std::string PackRequest(const MsgTimeReq& msg) { return PackMsg(msg); }
std::string PackRequest(const MsgCidTimeReq& msg) { return PackMsg(msg); }
std::string PackRequest(const MsgTimeRangeReq& msg) { return PackMsg(msg); }
std::string PackRequest(const MsgAudioSetting& msg) { return PackMsg(msg); }
std::string PackRequest(const MsgCameraLoginReq& msg) { return PackMsg(msg); }
std::string PackRequest(const MsgCheckVersionReq& msg) { return PackMsg(msg); }
std::string PackRequest(const MsgRegisterCodeReq& msg) { return PackMsg(msg); }
std::string PackRequest(const MsgLoginReq& msg) { return PackMsg(msg); }
std::string PackRequest(const MsgLoginV2Req& msg) { return PackMsg(msg); }
std::string PackRequest(const MsgBindDevReq& msg) { return PackMsg(msg); }
std::string PackRequest(const MsgDelMsgReq& msg) { return PackMsg(msg); }
std::string PackRequest(const MsgSetCameraReq& msg) { return PackMsg(msg); }
std::string PackRequest(const MsgRobot& msg) { return PackMsg(msg); }

namespace {

// UserLogin and UserRegister share every place but elements 16 and 17.
MsgLoginReq MakeLoginReq(int32_t id, const LoginInfo& info, const std::string& passwordMd5) {
  // Constructing with the id sets the header's msgId. Members not copied here keep their defaults,
  // so for a plain login number2 and text6 stay zero and empty.
  MsgLoginReq msg(id);
  msg.user = info.user;
  msg.password = passwordMd5;
  msg.version = info.version;
  msg.text1 = info.text1;
  msg.text4 = info.text4;
  msg.number1 = info.number1;
  msg.text2 = info.text2;
  msg.text5 = info.text5;
  msg.text3 = info.text3;
  return msg;
}

}  // namespace

MsgLoginReq MakeUserLoginReq(const LoginInfo& info, const std::string& passwordMd5) {
  return MakeLoginReq(kMsgUserLogin, info, passwordMd5);
}

MsgLoginReq MakeUserRegisterReq(const LoginInfo& info, const std::string& passwordMd5) {
  // Registration starts from the shared login fields and then adds the two fields that only it
  // sends.
  MsgLoginReq msg = MakeLoginReq(kMsgUserRegister, info, passwordMd5);
  msg.number2 = info.number2;
  msg.text6 = info.text6;
  return msg;
}

MsgLoginReq MakeLoginWithSessionReq(const std::string& session, int32_t number,
                                    const std::string& text1, const std::string& version,
                                    const std::string& text2) {
  // Only these five slots are filled; user and password stay empty, since the session stands in
  // for them.
  MsgLoginReq msg(kMsgLoginWithSession);
  msg.version = version;
  // Parameter and member names cross here: the parameter text2 fills the slot the record calls
  // text1, and text1 fills text2. The members are named after the UserLogin column, so keep this
  // crossing when editing.
  msg.text1 = text2;  // element 8
  msg.number1 = number;
  msg.text2 = text1;  // element 11
  msg.session = session;
  return msg;
}

MsgLoginV2Req MakeLoginV2Req(const LoginInfoV2& info) {
  // value6 and text15 are not copied and keep their defaults, 1 and empty.
  MsgLoginV2Req msg;
  msg.number1 = info.number1;
  msg.text1 = info.text1;
  msg.text2 = info.text2;
  msg.text3 = info.text3;
  msg.text4 = info.text4;
  msg.text5 = info.text5;
  msg.number2 = info.number2;
  msg.text6 = info.text6;
  msg.text7 = info.text7;
  msg.text8 = info.text8;
  msg.text9 = info.text9;
  return msg;
}

MsgCameraLoginReq MakeCameraLoginReq(const CameraLoginInfo& info) {
  // kind has no source in CameraLoginInfo and keeps its default of 4.
  MsgCameraLoginReq msg;
  msg.cid = info.cid;
  msg.number1 = info.number1;
  msg.text4 = info.text4;
  msg.text2 = info.text2;
  msg.text3 = info.text3;
  msg.number2 = info.number2;
  msg.text1 = info.text1;
  return msg;
}

MsgRegisterCodeReq MakeRegisterCodeReq(const RegisterCodeInfo& info) {
  MsgRegisterCodeReq msg;
  msg.number1 = info.number1;
  msg.text1 = info.text1;
  msg.number2 = info.number2;
  msg.text2 = info.text2;
  return msg;
}

MsgCheckVersionReq MakeCheckVersionReq(const std::string& version, const std::string& text) {
  // kind keeps its default of 1.
  MsgCheckVersionReq msg;
  msg.version = version;
  msg.text = text;
  return msg;
}

MsgSetCameraReq MakeSetCameraReq(const CameraSettings& s) {
  MsgSetCameraReq msg;
  msg.cid = s.cid;
  // Each bool flag goes out as exactly 1 or 0.
  msg.flag0 = s.flag0 ? 1 : 0;
  msg.value1 = s.value1;  // widened with its sign
  msg.value2 = s.value2;
  msg.value3 = s.value3;
  msg.value4 = s.value4;
  msg.value5 = s.value5;
  msg.value6 = s.value6;
  msg.text = s.text;
  msg.value7 = s.value7;
  msg.value8 = s.value8;
  msg.value9 = s.value9;
  msg.flag1 = s.flag1 ? 1 : 0;
  msg.flag2 = s.flag2 ? 1 : 0;
  msg.value10 = s.value10;
  return msg;
}

MsgDelMsgReq MakeDelMsgReq(const DelMsgInfo& info) {
  MsgDelMsgReq msg;
  msg.cid = info.cid;
  msg.times = info.times;
  msg.deleteFlag = info.deleteFlag ? 1 : 0;
  return msg;
}

MsgRobot MakeRobotMsg(const RobotMsg& robot) {
  MsgRobot msg;
  msg.targets = robot.targets;
  // true is sent as 1 and false as 0.
  msg.ack = robot.ack ? 1 : 0;
  msg.sn = robot.sn;
  msg.text = robot.text;
  return msg;
}

RobotMsg ToRobotMsg(const MsgRobot& msg) {
  RobotMsg robot;
  robot.targets = msg.targets;
  // Only exactly 1 reads as true; any other value, for example 2, reads as false.
  robot.ack = msg.ack == 1;
  robot.sn = msg.sn;
  robot.text = msg.text;
  return robot;
}

namespace {

using P = HeaderParty;
// Each row gives a request id, what its header's caller and callee hold, and the id of the answer
// handled. Most answer ids are the request id plus one, for example 1012 and 1013. The robot
// send's answer, 20001, is also the robot ack's own request id. Lookup is linear and takes the
// first match, so a duplicate id would hide the later row.
constexpr RequestRule kRules[] = {
    {kMsgAudioSetting, P::kCallerId, P::kPeer, 0},
    {kMsgPlayVideoByTime, P::kEmpty, P::kCid, 0},
    {kMsgGetVideoList, P::kEmpty, P::kCid, 15},
    {kMsgGetRelayMask, P::kCallerId, P::kCid, 21},
    {kMsgCameraLogin, P::kEmpty, P::kEmpty, 0},
    {kMsgCheckVersion, P::kEmpty, P::kEmpty, 107},
    {kMsgGetCameraSettingsV2, P::kCallerId, P::kCid, 0},
    {kMsgFormatSdcard, P::kEmpty, P::kCid, 119},
    {kMsgGetRegisterCode, P::kEmpty, P::kEmpty, 1002},
    {kMsgUserRegister, P::kEmpty, P::kEmpty, 1006},
    {kMsgUserLogin, P::kEmpty, P::kEmpty, 1013},
    {kMsgLoginWithSession, P::kEmpty, P::kEmpty, 1015},
    {kMsgBindDev, P::kEmpty, P::kEmpty, 1017},
    {kMsgUnbindDev, P::kEmpty, P::kEmpty, 1019},
    {kMsgGetAccount, P::kCallerId, P::kEmpty, 1025},
    {kMsgRefreshDevList, P::kEmpty, P::kEmpty, 1029},
    {kMsgGetMsgContents, P::kCallerId, P::kEmpty, 1035},
    {kMsgGetMsgsByTime, P::kEmpty, P::kEmpty, 1037},
    {kMsgClearMsgByCid, P::kEmpty, P::kEmpty, 1039},
    {kMsgIgnoreMsg, P::kEmpty, P::kEmpty, 1041},
    {kMsgGetSysMsgs, P::kCallerId, P::kEmpty, 1043},
    {kMsgDelMsgByCid, P::kEmpty, P::kEmpty, 1045},
    {kMsgSetCamera, P::kEmpty, P::kEmpty, 1057},
    {kMsgGetCameraSettings, P::kCallerId, P::kCid, 1059},
    {kMsgGetDoorBellCallerList, P::kEmpty, P::kCid, 1070},
    {kMsgDelDoorBellCaller, P::kEmpty, P::kCid, 1086},
    {kMsgUserLogout, P::kCallerId, P::kEmpty, 0},
    {kMsgSetDoorSensor, P::kCallerId, P::kCid, 0},
    {kMsgGetDoorSensorSettings, P::kCallerId, P::kCid, 1105},
    {kMsgUserLoginV2, P::kEmpty, P::kEmpty, 0},
    {kMsgRobotSend, P::kEmpty, P::kEmpty, 20001},
    {kMsgRobotAck, P::kEmpty, P::kSender, 0},
};

// The three device parties all return the same `other` argument, so the caller of SetRequestHeader
// decides which device it means.
std::string PartyText(HeaderParty party, const std::string& callerId, const std::string& other) {
  switch (party) {
    case HeaderParty::kEmpty:
      return std::string();
    case HeaderParty::kCallerId:
      return callerId;
    case HeaderParty::kCid:
    case HeaderParty::kPeer:
    case HeaderParty::kSender:
      return other;
  }
  // Reached only for a value outside the named enumerators, such as a cast integer; the header
  // part is then empty.
  return std::string();
}

}  // namespace

// The returned pointer points into the static table and stays valid for the life of the program.
// An answer id such as 1013 is not a request id here, so it gives nullptr.
const RequestRule* FindRequestRule(int32_t id) {
  for (const RequestRule& rule : kRules) {
    if (rule.id == id) return &rule;
  }
  return nullptr;
}

bool SetRequestHeader(MsgHeader& msg, const std::string& callerId, const std::string& party) {
  // Example: msgId 1058 has the rule (kCallerId, kCid), so caller becomes callerId and callee
  // becomes party.
  const RequestRule* rule = FindRequestRule(msg.msgId);
  // Returning before any write is what leaves the header unchanged for an unknown id.
  if (rule == nullptr) return false;
  msg.caller = PartyText(rule->caller, callerId, party);
  msg.callee = PartyText(rule->callee, callerId, party);
  return true;
}

}  // namespace tavrin
