/*
 * Thin wrappers over UnpackMsg and PackMsg for a camera's history-playback messages. Each reader
 * passes a preset record that carries the message id. The status packer zeroes the time unless the
 * code is kHistoryPosition; for example, code 1 with time 500 packs a time value of 0.
 */
#include "sdk/msg/history_messages.h"

namespace tavrin {

MsgAudioSetting UnpackAudioSetting(const msgpack::object& obj) { return UnpackMsg(obj, MsgAudioSetting()); }

MsgPlayVideoByTime UnpackPlayVideoByTime(const msgpack::object& obj) {
  return UnpackMsg(obj, MsgPlayVideoByTime());
}

MsgHeader UnpackGetVideoList(const msgpack::object& obj) {
  return UnpackMsg(obj, MsgHeader(kMsgGetVideoList));
}

std::string PackHistoryStatus(const std::string& caller, const std::string& callee,
                              int32_t timeValue, int32_t code) {
  MsgInt2 msg;
  msg.caller = caller;
  msg.callee = callee;
  msg.value1 = code == kHistoryPosition ? timeValue : 0;
  msg.value2 = code;
  return PackMsg(msg);
}

std::string PackVideoList(const MsgVideoList& msg) { return PackMsg(msg); }

}  // namespace tavrin
