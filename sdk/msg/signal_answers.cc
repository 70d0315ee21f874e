// Unpack functions of the server's answers and messages. Each converts into
// a local record and returns it only when the whole message converted.
#include "sdk/msg/signal_answers.h"

namespace tavrin {
namespace {

template <class T>
T Convert(const msgpack::object& obj, T record) {
  ConvertMsg(obj, record);
  return record;
}

}  // namespace

MsgInt2 UnpackInt2Msg(const msgpack::object& obj) { return Convert(obj, MsgInt2()); }
MsgVideoList UnpackVideoList(const msgpack::object& obj) { return Convert(obj, MsgVideoList(kMsgVideoList)); }
MsgRelayMaskList UnpackRelayList(const msgpack::object& obj) {
  return Convert(obj, MsgRelayMaskList(kMsgRelayMask));
}
MsgRetString UnpackRetString(const msgpack::object& obj, int32_t id) { return Convert(obj, MsgRetString(id)); }
MsgServerConfig UnpackServerConfig(const msgpack::object& obj) { return Convert(obj, MsgServerConfig()); }
MsgRelayServers UnpackRelayServers(const msgpack::object& obj) { return Convert(obj, MsgRelayServers()); }
MsgVersionRsp UnpackVersionRsp(const msgpack::object& obj) { return Convert(obj, MsgVersionRsp()); }
MsgSdcardState UnpackSdcardState(const msgpack::object& obj, int32_t id) {
  return Convert(obj, MsgSdcardState(id));
}
MsgReportSmsPhoneRsp UnpackReportSmsPhoneRsp(const msgpack::object& obj) {
  return Convert(obj, MsgReportSmsPhoneRsp());
}
MsgLoginRsp UnpackLoginRsp(const msgpack::object& obj, int32_t id) { return Convert(obj, MsgLoginRsp(id)); }
MsgInt UnpackIntMsg(const msgpack::object& obj, int32_t id) { return Convert(obj, MsgInt(id)); }
MsgUnbindRsp UnpackUnbindRsp(const msgpack::object& obj) { return Convert(obj, MsgUnbindRsp()); }
MsgAccountRsp UnpackAccountRsp(const msgpack::object& obj) { return Convert(obj, MsgAccountRsp()); }
MsgDevListRsp UnpackDevListRsp(const msgpack::object& obj) { return Convert(obj, MsgDevListRsp()); }
MsgMsgListRsp UnpackMsgListRsp(const msgpack::object& obj) { return Convert(obj, MsgMsgListRsp()); }
MsgGetMsgByTimeRsp UnpackGetMsgByTimeRsp(const msgpack::object& obj) {
  return Convert(obj, MsgGetMsgByTimeRsp());
}
MsgClearMsgRsp UnpackClearMsgRsp(const msgpack::object& obj) { return Convert(obj, MsgClearMsgRsp()); }
MsgIgnoreMsgRsp UnpackIgnoreMsgRsp(const msgpack::object& obj) { return Convert(obj, MsgIgnoreMsgRsp()); }
MsgSysMsgRsp UnpackSysMsgRsp(const msgpack::object& obj) { return Convert(obj, MsgSysMsgRsp()); }
MsgDelMsgByCidRsp UnpackDelMsgByCidRsp(const msgpack::object& obj) {
  return Convert(obj, MsgDelMsgByCidRsp());
}
MsgCameraSettingsRsp UnpackCameraSettingsRsp(const msgpack::object& obj, int32_t id) {
  return Convert(obj, MsgCameraSettingsRsp(id));
}
MsgDevUpdate UnpackDevUpdate(const msgpack::object& obj) { return Convert(obj, MsgDevUpdate()); }
MsgCidReq UnpackCidMsg(const msgpack::object& obj, int32_t id) { return Convert(obj, MsgCidReq(id)); }
MsgPushRsp UnpackPushRsp(const msgpack::object& obj) { return Convert(obj, MsgPushRsp()); }
MsgDevStatus UnpackDevStatus(const msgpack::object& obj) { return Convert(obj, MsgDevStatus()); }
MsgGetBoorBellCallListRsp UnpackGetBoorBellCallListRsp(const msgpack::object& obj) {
  return Convert(obj, MsgGetBoorBellCallListRsp());
}
MsgDelDoorBellCallInfoRsp UnpackDelDoorBellCallInfoRsp(const msgpack::object& obj) {
  return Convert(obj, MsgDelDoorBellCallInfoRsp());
}
MsgClientMagGetWarnRsp UnpackClientMagGetWarnRsp(const msgpack::object& obj) {
  return Convert(obj, MsgClientMagGetWarnRsp());
}
MsgRobot UnpackRobot(const msgpack::object& obj) { return Convert(obj, MsgRobot()); }

}  // namespace tavrin
