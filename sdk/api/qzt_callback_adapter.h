// QztCallbackAdapter: every QztCallback event with an empty body, for
// receivers that care about a few events (the demo programs, tests) to derive
// from and override only those. Kept out of the SDK's public headers: the
// client's window answers every event itself.
#pragma once

#include <cstdint>
#include <list>
#include <map>
#include <string>
#include <vector>

#include "sdk/include/qzt_callback.h"

namespace tavrin {

// Every override has an empty body, so an adapter used as the callback drops each event it does
// not override; a subclass that overrides a few events still drops all the rest.
class QztCallbackAdapter : public QztCallback {
 public:
  void OnLocalMessage(const std::string&, uint16_t, const std::string&) override {}
  void OnLoginResult(int32_t, const std::string&) override {}
  // The map and groups arrive by value: the dispatcher copies them under the state lock and moves
  // the copies in after releasing it, so a receiver may keep or change them without touching the
  // SDK's own list.
  void OnReprotQztDevices(std::map<std::string, DeviceInfo>, std::list<DevListEntry>) override {}
  void OnUpdateAccount(AccountInfo) override {}
  void OnUpdateCameraSettings(CameraSettings) override {}
  void OnUpdateDoorSensorSettings(DoorSensorSettings) override {}
  void OnUpdateDevStatus(DeviceStatus) override {}
  // The dispatcher passes SDK error codes here, such as kErrorAnswerFailed, and not the server's
  // ret, so the server's value never reaches this event.
  void OnError(int32_t) override {}
  void OnUpdateHistoryVideoList(std::vector<VideoSegment>) override {}
  void OnServerConfig(std::string, int32_t) override {}
  void OnUpdateMessage(std::vector<MessageSummary>) override {}
  void OnUpdateMessageInfoByCid(const std::string&, const std::vector<PushMessage>&) override {}
  void OnUpdateSysMessage(const std::vector<PushMessage>&) override {}
  void OnUpdateHistoryErrorCode(HistoryError) override {}
  void OnUpdateDelMsg(DelMsgInfo) override {}
  void OnServerPushMessage(PushMessage) override {}
  void OnDoorBellCall(DoorBellCallerInfo) override {}
  void OnUpdateCallerInfos(std::vector<DoorBellCallerInfo>) override {}
  void OnUpdateDelCallerInfo() override {}
  void OnOtherClientAnswerCall() override {}
  void OnMustReLogin() override {}
  void OnLogoutByServer(int32_t) override {}
  void OnServerConnected() override {}
  void OnServerDisconnected() override {}
  void OnRecvCall(std::string) override {}
  void OnRecvDisconnect(PeerCode) override {}
  void OnTransportReady(int32_t) override {}
  void OnTransportFailed(PeerCode) override {}
  void OnNotifyResolution(PeerResolution) override {}
  void OnNotifyRtcp(RtcpStats) override {}
  void OnHttpDone(HttpResult) override {}
  void OnRobotTransmitMsg(RobotMsg) override {}
  void OnRobotMsgAck(int32_t) override {}
  void OnBindResult(int32_t) override {}
  void OnReprotSmsPhone(std::string) override {}
  // The last argument is total minus used as the dispatcher computes it, so it goes negative when
  // the card reports more used than total.
  void OnSdcardStatus(const std::string&, int32_t, int32_t, int64_t) override {}
  // The dispatcher passes the address of a local record that lives only for this call; an override
  // must copy what it needs before returning.
  void OnCheckVersionResult(const VersionInfo*) override {}
};

}  // namespace tavrin
