// ServerMessageDispatcher: turns every server message the conductor does
// not consume into the entry object's state changes and QztCallback events.
// Runs on the conductor's "WorkerThread", one message at a time.
//
// Locking: state changes happen inside SdkState::Locked, which copies out
// what the event needs; callbacks, conductor calls and sends run after the
// lock is released.
#pragma once

#include <atomic>
#include <string>

#include <msgpack/object_fwd.hpp>

#include "sdk/api/sdk_state.h"
#include "sdk/conductor/conductor.h"
#include "sdk/include/qzt_callback.h"
#include "sdk/msg/msg_header.h"

namespace tavrin {

class ServerMessageDispatcher {
 public:
  ServerMessageDispatcher(SdkState& state, Conductor& conductor, const std::atomic<QztCallback*>& callback);

  // True when the id is one the dispatcher knows, whatever came of it. A
  // message whose elements do not convert throws msgpack::type_error, which
  // the signalling connection catches, logging the dropped message.
  bool OnServerMessage(const MsgHeader& header, const msgpack::object& object);

  // The login-answer step on a converted 1006, 1013 or 1015.
  void OnLoginResult(const MsgLoginRsp& answer);
  // Requests 20, 1058 and 111 for every online device of the list, paced.
  void RequestDeviceDetails();

 private:
  bool Handle(const MsgHeader& header, const msgpack::object& object);
  QztCallback* callback() const { return callback_.load(std::memory_order_acquire); }
  // Logs the missing-device Error line and returns false for an unknown cid.
  bool KnownDevice(const std::string& cid);
  void ReportDevices();
  void ReportStatus(const DeviceStatus& status, const char* line);
  void AnswerFailed(const char* what, int32_t ret);

  // The handlers of Handle's table, one per message id or family of ids.
  void OnKeepAlive(const MsgHeader& header, const msgpack::object& object, QztCallback* cb);
  void OnHistoryError(const MsgHeader& header, const msgpack::object& object, QztCallback* cb);
  void OnVideoList(const MsgHeader& header, const msgpack::object& object, QztCallback* cb);
  void OnDoorBellCall(const MsgHeader& header, const msgpack::object& object, QztCallback* cb);
  void OnServerConfig(const MsgHeader& header, const msgpack::object& object, QztCallback* cb);
  void OnRelayServers(const MsgHeader& header, const msgpack::object& object, QztCallback* cb);
  void OnRelayMask(const MsgHeader& header, const msgpack::object& object, QztCallback* cb);
  void OnOtherClientAnswer(const MsgHeader& header, const msgpack::object& object, QztCallback* cb);
  void OnMustReLogin(const MsgHeader& header, const msgpack::object& object, QztCallback* cb);
  void OnVersion(const MsgHeader& header, const msgpack::object& object, QztCallback* cb);
  void OnSdcardChanged(const MsgHeader& header, const msgpack::object& object, QztCallback* cb);
  void OnFormatSdcard(const MsgHeader& header, const msgpack::object& object, QztCallback* cb);
  void OnRegisterCode(const MsgHeader& header, const msgpack::object& object, QztCallback* cb);
  void OnLoginAnswer(const MsgHeader& header, const msgpack::object& object, QztCallback* cb);
  void OnLogoutByServer(const MsgHeader& header, const msgpack::object& object, QztCallback* cb);
  void OnBindDev(const MsgHeader& header, const msgpack::object& object, QztCallback* cb);
  void OnUnbindDev(const MsgHeader& header, const msgpack::object& object, QztCallback* cb);
  void OnAccount(const MsgHeader& header, const msgpack::object& object, QztCallback* cb);
  void OnDevList(const MsgHeader& header, const msgpack::object& object, QztCallback* cb);
  void OnMsgList(const MsgHeader& header, const msgpack::object& object, QztCallback* cb);
  void OnMsgsByTime(const MsgHeader& header, const msgpack::object& object, QztCallback* cb);
  void OnClearOrIgnoreMsg(const MsgHeader& header, const msgpack::object& object, QztCallback* cb);
  void OnSysMsg(const MsgHeader& header, const msgpack::object& object, QztCallback* cb);
  void OnDelMsgByCid(const MsgHeader& header, const msgpack::object& object, QztCallback* cb);
  void OnCameraSettings(const MsgHeader& header, const msgpack::object& object, QztCallback* cb);
  void OnDevUpdateOrOffline(const MsgHeader& header, const msgpack::object& object, QztCallback* cb);
  void OnServerPush(const MsgHeader& header, const msgpack::object& object, QztCallback* cb);
  void OnDevStatus(const MsgHeader& header, const msgpack::object& object, QztCallback* cb);
  void OnCallerList(const MsgHeader& header, const msgpack::object& object, QztCallback* cb);
  void OnDelCaller(const MsgHeader& header, const msgpack::object& object, QztCallback* cb);
  void OnDoorSensor(const MsgHeader& header, const msgpack::object& object, QztCallback* cb);
  void OnRobotSend(const MsgHeader& header, const msgpack::object& object, QztCallback* cb);
  void OnRobotAck(const MsgHeader& header, const msgpack::object& object, QztCallback* cb);

  SdkState& state_;
  Conductor& conductor_;
  const std::atomic<QztCallback*>& callback_;
};

}  // namespace tavrin
