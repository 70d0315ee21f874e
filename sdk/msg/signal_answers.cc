// Unpack functions of the server's answers and messages. Each converts into
// a local record and returns it only when the whole message converted.
#include "sdk/msg/signal_answers.h"

namespace tavrin {
// Each function passes UnpackMsg a freshly built record, so nothing from an earlier call carries
// over; for single-id records the constructor supplies the id.
MsgInt2 UnpackInt2Msg(const msgpack::object& obj) { return UnpackMsg(obj, MsgInt2()); }
// MsgListPayload's default id is 0, so the list unpackers pass their own id: 15 here, 21 for relay
// masks below.
MsgVideoList UnpackVideoList(const msgpack::object& obj) { return UnpackMsg(obj, MsgVideoList(kMsgVideoList)); }
MsgRelayMaskList UnpackRelayList(const msgpack::object& obj) {
  return UnpackMsg(obj, MsgRelayMaskList(kMsgRelayMask));
}
// MsgRetString serves both 16 and 1017, so the caller picks the preset id; the header defaults it
// to 1017.
MsgRetString UnpackRetString(const msgpack::object& obj, int32_t id) { return UnpackMsg(obj, MsgRetString(id)); }
MsgServerConfig UnpackServerConfig(const msgpack::object& obj) { return UnpackMsg(obj, MsgServerConfig()); }
MsgRelayServers UnpackRelayServers(const msgpack::object& obj) { return UnpackMsg(obj, MsgRelayServers()); }
MsgVersionRsp UnpackVersionRsp(const msgpack::object& obj) { return UnpackMsg(obj, MsgVersionRsp()); }
// The same card record covers 114 and 119, told apart only by the passed id.
MsgSdcardState UnpackSdcardState(const msgpack::object& obj, int32_t id) {
  return UnpackMsg(obj, MsgSdcardState(id));
}
MsgReportSmsPhoneRsp UnpackReportSmsPhoneRsp(const msgpack::object& obj) {
  return UnpackMsg(obj, MsgReportSmsPhoneRsp());
}
// One login record covers 1006, 1013 and 1015; the id argument selects which one is preset.
MsgLoginRsp UnpackLoginRsp(const msgpack::object& obj, int32_t id) { return UnpackMsg(obj, MsgLoginRsp(id)); }
// MsgInt is shared, for example by 1009 and 20001 in the catalogue decoders, hence the id
// argument.
MsgInt UnpackIntMsg(const msgpack::object& obj, int32_t id) { return UnpackMsg(obj, MsgInt(id)); }
MsgUnbindRsp UnpackUnbindRsp(const msgpack::object& obj) { return UnpackMsg(obj, MsgUnbindRsp()); }
MsgAccountRsp UnpackAccountRsp(const msgpack::object& obj) { return UnpackMsg(obj, MsgAccountRsp()); }
MsgDevListRsp UnpackDevListRsp(const msgpack::object& obj) { return UnpackMsg(obj, MsgDevListRsp()); }
MsgMsgListRsp UnpackMsgListRsp(const msgpack::object& obj) { return UnpackMsg(obj, MsgMsgListRsp()); }
MsgGetMsgByTimeRsp UnpackGetMsgByTimeRsp(const msgpack::object& obj) {
  return UnpackMsg(obj, MsgGetMsgByTimeRsp());
}
MsgClearMsgRsp UnpackClearMsgRsp(const msgpack::object& obj) { return UnpackMsg(obj, MsgClearMsgRsp()); }
MsgIgnoreMsgRsp UnpackIgnoreMsgRsp(const msgpack::object& obj) { return UnpackMsg(obj, MsgIgnoreMsgRsp()); }
MsgSysMsgRsp UnpackSysMsgRsp(const msgpack::object& obj) { return UnpackMsg(obj, MsgSysMsgRsp()); }
MsgDelMsgByCidRsp UnpackDelMsgByCidRsp(const msgpack::object& obj) {
  return UnpackMsg(obj, MsgDelMsgByCidRsp());
}
// 1057 and 1059 share this layout.
MsgCameraSettingsRsp UnpackCameraSettingsRsp(const msgpack::object& obj, int32_t id) {
  return UnpackMsg(obj, MsgCameraSettingsRsp(id));
}
MsgDevUpdate UnpackDevUpdate(const msgpack::object& obj) { return UnpackMsg(obj, MsgDevUpdate()); }
// MsgCidReq comes from the request records; here it reads the 1065 message by default.
MsgCidReq UnpackCidMsg(const msgpack::object& obj, int32_t id) { return UnpackMsg(obj, MsgCidReq(id)); }
// The pushed record takes its fields from its MsgMsgEntry base.
MsgPushRsp UnpackPushRsp(const msgpack::object& obj) { return UnpackMsg(obj, MsgPushRsp()); }
MsgDevStatus UnpackDevStatus(const msgpack::object& obj) { return UnpackMsg(obj, MsgDevStatus()); }
MsgGetBoorBellCallListRsp UnpackGetBoorBellCallListRsp(const msgpack::object& obj) {
  return UnpackMsg(obj, MsgGetBoorBellCallListRsp());
}
MsgDelDoorBellCallInfoRsp UnpackDelDoorBellCallInfoRsp(const msgpack::object& obj) {
  return UnpackMsg(obj, MsgDelDoorBellCallInfoRsp());
}
MsgClientMagGetWarnRsp UnpackClientMagGetWarnRsp(const msgpack::object& obj) {
  return UnpackMsg(obj, MsgClientMagGetWarnRsp());
}
// The catalogue test turns this record into a RobotMsg with ToRobotMsg.
MsgRobot UnpackRobot(const msgpack::object& obj) { return UnpackMsg(obj, MsgRobot()); }

}  // namespace tavrin
