// QztCallback: the interface through which the SDK reports to the user
// interface. Events arrive on SDK threads, never on the caller's thread, and
// never on the user interface's thread; each event's thread is written beside
// it below:
//   "WorkerThread"   the conductor's thread: server messages, the signalling
//                    connection's state, call control and peer transports;
//   "VideoProcess"   the video engine's process thread, which decodes and
//                    reports rates: OnNotifyResolution and OnNotifyRtcp;
//   "FactoryWorker"  the LAN worker: OnLocalMessage;
//   "ToolsWorker"    the HTTP service: OnHttpDone.
// Events from different threads may overlap; a receiver that shares state
// between them guards it. Arguments passed by value are copies the receiver
// owns; references and pointers are valid during the call only.
#pragma once

#include <cstdint>
#include <list>
#include <map>
#include <string>
#include <vector>

#include "account_records.h"
#include "device_records.h"
#include "event_records.h"
#include "message_records.h"

namespace tavrin {

class QztCallback {
 public:
  // The events, in slot order.
  // "FactoryWorker": a LAN message as it came, with its sender.
  virtual void OnLocalMessage(const std::string& ip, uint16_t port, const std::string& data) = 0;
  // From here to the end, "WorkerThread" unless marked otherwise.
  virtual void OnLoginResult(int32_t code, const std::string& callerId) = 0;
  virtual void OnReprotQztDevices(std::map<std::string, DeviceInfo> devices,
                                  std::list<DevListEntry> groups) = 0;
  virtual void OnUpdateAccount(AccountInfo account) = 0;
  virtual void OnUpdateCameraSettings(CameraSettings settings) = 0;
  virtual void OnUpdateDoorSensorSettings(DoorSensorSettings settings) = 0;
  virtual void OnUpdateDevStatus(DeviceStatus status) = 0;
  virtual void OnError(int32_t code) = 0;
  virtual void OnUpdateHistoryVideoList(std::vector<VideoSegment> segments) = 0;
  virtual void OnServerConfig(std::string name, int32_t value) = 0;
  virtual void OnUpdateMessage(std::vector<MessageSummary> messages) = 0;
  virtual void OnUpdateMessageInfoByCid(const std::string& cid,
                                        const std::vector<PushMessage>& messages) = 0;
  virtual void OnUpdateSysMessage(const std::vector<PushMessage>& messages) = 0;
  virtual void OnUpdateHistoryErrorCode(HistoryError error) = 0;
  virtual void OnUpdateDelMsg(DelMsgInfo info) = 0;
  virtual void OnServerPushMessage(PushMessage message) = 0;
  virtual void OnDoorBellCall(DoorBellCallerInfo caller) = 0;
  virtual void OnUpdateCallerInfos(std::vector<DoorBellCallerInfo> callers) = 0;
  virtual void OnUpdateDelCallerInfo() = 0;
  virtual void OnOtherClientAnswerCall() = 0;
  virtual void OnMustReLogin() = 0;
  virtual void OnLogoutByServer(int32_t code) = 0;
  virtual void OnServerConnected() = 0;
  virtual void OnServerDisconnected() = 0;
  // peer: the calling peer's id, a comma, and for a version-2 set-up the
  // caller's local id.
  virtual void OnRecvCall(std::string peer) = 0;
  virtual void OnRecvDisconnect(PeerCode peer) = 0;
  virtual void OnTransportReady(int32_t code) = 0;  // always kTransportReadyCode
  virtual void OnTransportFailed(PeerCode peer) = 0;
  virtual void OnNotifyResolution(PeerResolution resolution) = 0;  // "VideoProcess"
  virtual void OnNotifyRtcp(RtcpStats stats) = 0;                  // "VideoProcess"
  virtual void OnHttpDone(HttpResult result) = 0;                  // "ToolsWorker"
  virtual void OnRobotTransmitMsg(RobotMsg msg) = 0;
  virtual void OnRobotMsgAck(int32_t sn) = 0;
  virtual void OnBindResult(int32_t result) = 0;
  virtual void OnReprotSmsPhone(std::string phone) = 0;
  virtual void OnSdcardStatus(const std::string& cid, int32_t present, int32_t error,
                              int64_t freeBytes) = 0;
  // version is valid during the call only; the receiver copies it.
  virtual void OnCheckVersionResult(const VersionInfo* version) = 0;

  // Declared after the events so the event slots keep their order; both
  // sides of the interface are ours, so deleting through it is safe.
  virtual ~QztCallback() = default;
};

}  // namespace tavrin
