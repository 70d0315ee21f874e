// VelmoraDialog's QztCallback slots. Each runs on an SDK thread: it copies
// what it needs, logs, and posts the rest to the UI thread. None of them
// touches a window, the device list or the SDK, and none waits for the UI
// thread.
#include <cstdio>

#include "base/clock.h"
#include "base/log_sampler.h"
#include "client/common/button_ex.h"
#include "client/common/client_log.h"
#include "client/main_window/history_part.h"
#include "client/main_window/lan_message_part.h"
#include "client/main_window/menu_part.h"
#include "client/main_window/message_centre_bridge.h"
#include "client/main_window/sign_in_part.h"
#include "client/main_window/velmora_dialog.h"
#include "client/common/window_messages.h"
#include "ui/messages.h"
#include "ui/virtual_tree.h"

namespace tavrin {
namespace {


// A phone number in a log keeps its first three and last two digits.
std::string MaskPhoneNumber(const std::string& phone) {
  // Up to six characters are masked whole, since keeping five would leave one or none hidden; from
  // seven on, 3 + 2 are kept, e.g. "12345678901" (11) becomes "123" + 6 stars + "01", and
  // "1234567" becomes "123**67".
  if (phone.size() < 7) return std::string(phone.size(), '*');
  return phone.substr(0, 3) + std::string(phone.size() - 5, '*') + phone.substr(phone.size() - 2);
}

}  // namespace

// The closure moves to the heap so it outlives this SDK-thread call; the posted message owns it
// through DeleteWParam, and the result is the post's own, so false means nothing was queued.
bool VelmoraDialog::RunOnUi(std::function<void()> work) {
  auto* payload = new std::function<void()>(std::move(work));
  return ui::PostMessage(GetHWND(), WM_RUN_ON_UI, ui::WPARAM(payload), 0, ui::DeleteWParam<std::function<void()>>);
}

// The code rides in WPARAM and the optional string in LPARAM, freed through DeleteLParam; a
// nullptr payload means the event carries no text, and a failed post is not reported.
void VelmoraDialog::PostSdkEvent(int code, std::string* payload) {
  ui::PostMessage(GetHWND(), WM_SDK_EVENT, ui::WPARAM(code), ui::LPARAM(payload), ui::DeleteLParam<std::string>);
}

void VelmoraDialog::OnLocalMessage(const std::string& ip, uint16_t port, const std::string& data) {
  // The LAN messages belong to the history window's downloads.
  // Any LAN host decides how often this runs.
  static LogSampler datagramLog;
  // The sampler is a function-local static, shared by every call; Take's count includes the lines
  // skipped since the last one logged, so a count of 4 logs "(3 more like it not logged)".
  if (const uint64_t taken = datagramLog.Take()) {
    std::string line = "factory: " + std::to_string(data.size()) + " bytes from " + ip + ":" + std::to_string(port);
    if (taken > 1) line += " (" + std::to_string(taken - 1) + " more like it not logged)";
    LogInfo(line);
  }
  // Every datagram reaches the LAN part here on the SDK thread, whether or not it was logged.
  lan_->OnDatagram(ip, data);
}

void VelmoraDialog::OnLoginResult(int32_t code, const std::string& callerId) {
  // The id is copied into the closure because the reference is only valid during this call.
  RunOnUi([this, code, sessionId = callerId] { signIn_->OnLoginResult(code, sessionId); });
}

// The group list is dropped; the device map moves into the closure, and the deleted messages are
// synced only after the tree is rebuilt from it.
void VelmoraDialog::OnReprotQztDevices(std::map<std::string, DeviceInfo> devices, std::list<DevListEntry>) {
  RunOnUi([this, devices = std::move(devices)] {
    RebuildTree(devices);
    messages_->SyncDeletedMsgs();
  });
}

void VelmoraDialog::OnUpdateAccount(AccountInfo account) {
  RunOnUi([this, account = std::move(account)] { signIn_->OnAccount(account); });
}

void VelmoraDialog::OnUpdateCameraSettings(CameraSettings settings) {
  RunOnUi([this, settings = std::move(settings)] {
    // Update is false when the cid is not in the list; the settings are then dropped and logged,
    // as an error here and as info for door sensors below.
    if (!devices_.Update(settings.cid, [&](DeviceInfo& device) { device.cameraSettings = settings; })) LogError("OnUpdateCameraSettings::" + settings.cid + " not found");
  });
}

void VelmoraDialog::OnUpdateDoorSensorSettings(DoorSensorSettings settings) {
  RunOnUi([this, settings = std::move(settings)] {
    if (!devices_.Update(settings.cid, [&](DeviceInfo& device) { device.doorSensor = settings; })) LogInfo("OnUpdateDoorSensorSettings::" + settings.cid + " not found");
  });
}

void VelmoraDialog::OnUpdateDevStatus(DeviceStatus status) {
  // The status is copied onto the heap and owned by the posted message, so the SDK thread never
  // writes the device list.
  ui::PostMessage(GetHWND(), WM_DEV_STATUS, ui::WPARAM(new DeviceStatus(std::move(status))), 0,
                  ui::DeleteWParam<DeviceStatus>);
}

void VelmoraDialog::OnError(int32_t code) {
  // Only these two codes have names; any other code logs "unknown error".
  const char* name = code == QZT_ERROR_NONE ? "QZT_ERROR_NONE"
                     : code == QZT_ERROR_INTERNAL ? "QZT_ERROR_INTERNAL"
                                                  : "unknown error";
  LogInfo(std::string("OnError::") + name);
}

void VelmoraDialog::OnUpdateHistoryVideoList(std::vector<VideoSegment> segments) {
  // The count is logged before the vector moves into the closure.
  LogInfo("history list: " + std::to_string(segments.size()) + " records");
  RunOnUi([this, segments = std::move(segments)] { history_->OnList(segments); });
}

// Nothing in the program reads the service's settings.
void VelmoraDialog::OnServerConfig(std::string, int32_t) {}

void VelmoraDialog::OnUpdateHistoryErrorCode(HistoryError error) {
  LogInfo("history error: " + std::to_string(error.code));
  RunOnUi([this, error] { history_->OnError(error); });
}

// Caller deletions need no work in the window.
void VelmoraDialog::OnUpdateDelCallerInfo() {}


void VelmoraDialog::OnMustReLogin() {
  RunOnUi([this] { signIn_->OnMustReLogin(); });
}

void VelmoraDialog::OnLogoutByServer(int32_t code) {
  // A code of 0 is dropped without reaching the sign-in part.
  if (code == 0) return;
  RunOnUi([this, code] { signIn_->OnLogoutByServer(code); });
}

void VelmoraDialog::OnServerConnected() {
  LogInfo("Server connect success.");
  // The connection state is noted at once on this thread, ahead of the posted event the UI thread
  // handles.
  signIn_->NoteConnection(true);
  PostSdkEvent(kSdkServerConnected, nullptr);
}

void VelmoraDialog::OnServerDisconnected() {
  LogInfo("server closed connection.");
  signIn_->NoteConnection(false);
  // Noted here, on the SDK's thread, before any answer of a new connection.
  messages_->ConnectionLost();
  PostSdkEvent(kSdkServerDisconnected, nullptr);
}

void VelmoraDialog::OnRecvCall(std::string peer) {
  LogInfo("Recv call:" + peer);
  PostSdkEvent(kSdkRecvCall, new std::string(std::move(peer)));
}

void VelmoraDialog::OnRecvDisconnect(PeerCode peer) {
  LogError("RecvDisconnect:" + peer.peer);
  // The payload joins peer and code with a comma, e.g. peer "ab" and code 5 give "ab,5"; transport
  // failures below use the same form.
  PostSdkEvent(kSdkRecvDisconnect, new std::string(peer.peer + "," + std::to_string(peer.code)));
}

void VelmoraDialog::OnTransportReady(int32_t code) {
  LogInfo("OnTransportReady: " + std::to_string(code));
  PostSdkEvent(kSdkTransportReady, nullptr);
}

void VelmoraDialog::OnTransportFailed(PeerCode peer) {
  LogInfo("TRANSPORT_FAILED, error id=" + std::to_string(peer.code));
  PostSdkEvent(kSdkTransportFailed, new std::string(peer.peer + "," + std::to_string(peer.code)));
}

void VelmoraDialog::OnNotifyResolution(PeerResolution resolution) {
  // The event carries no size; the resolution is only logged.
  PostSdkEvent(kSdkNotifyResolution, nullptr);
  LogInfo("OnNotifyResolution:" + resolution.peer + "--" + std::to_string(resolution.width) + "x" +
       std::to_string(resolution.height));
}

void VelmoraDialog::OnNotifyRtcp(RtcpStats stats) {
  // Both counters ride in the message's own parameters, so this post needs no heap payload.
  ui::PostMessage(GetHWND(), WM_RTCP_STATS, ui::WPARAM(stats.bitRate), ui::LPARAM(stats.receivedBytes));
  // The device's play time moves the history timeline (read on the UI thread).
  if (stats.remoteNtpTime != 0)
    RunOnUi([this, time = int64_t(stats.remoteNtpTime)] {
      // Only a non-zero remote time reaches the history timeline.
      history_->OnPlayTime(time);
    });
  // The stall watch is fed directly on this SDK thread with each report's byte count.
  live_->WatchStall(stats.receivedBytes);
}

void VelmoraDialog::OnHttpDone(HttpResult result) {
  LogInfo("OnHttpDone: " + std::to_string(result.requestId) + " status " + std::to_string(result.status));
  RunOnUi([this, result = std::move(result)] { menu_->DeliverFeedbackResult(result); });
}

void VelmoraDialog::OnRobotTransmitMsg(RobotMsg msg) {
  // Robot messages, their acks and bind results are only logged.
  LogInfo("OnRobotTransmitMsg|sn:" + std::to_string(msg.sn) + "  msg:" + msg.text);
}

void VelmoraDialog::OnRobotMsgAck(int32_t sn) { LogInfo("OnRobotMsgAck|sn:" + std::to_string(sn)); }

void VelmoraDialog::OnBindResult(int32_t result) {
  if (result == 0) LogInfo("OnBindResult  success!");
  else LogInfo("OnBindResult  error:" + std::to_string(result));
}

void VelmoraDialog::OnReprotSmsPhone(std::string phone) { LogInfo("OnReprotSmsPhone: " + MaskPhoneNumber(phone)); }

void VelmoraDialog::OnSdcardStatus(const std::string& cid, int32_t present, int32_t error, int64_t) {
  // The free byte count is dropped; only presence and error reach the UI thread.
  RunOnUi([this, cid, present, error] { ApplySdcardStatus(cid, present, error); });
}

void VelmoraDialog::OnCheckVersionResult(const VersionInfo* version) {
  // A null result posts nothing; otherwise the posted message owns its own copy of the version.
  if (version == nullptr) return;
  ui::PostMessage(GetHWND(), WM_VERSION_INFO, ui::WPARAM(new VersionInfo(*version)), 0,
                  ui::DeleteWParam<VersionInfo>);
}

// ---- UI-thread halves ----

void VelmoraDialog::ShowSignedIn(const std::string& user) {
  // The message side learns the user before the device list and the lost pages are asked for.
  messages_->SignedIn(user);
  // A skin without this label skips the text.
  if (auto* label = FindControl("labelUserID")) label->SetText(user);
  messages_->AskDeviceList();
  messages_->AskLostPages();
}

void VelmoraDialog::ResumeAfterSignIn() {
  if (history_->mode()) {
    // History replays only when its window is shown and was playing, and only while the SDK
    // exists.
    if (history_->window().IsVisible() && history_->window().IsPlaying() && sdk_) {
      const int result = sdk_->ConnectCamera(devices_.current(), false);
      LogInfo("ConnectCamera:" + devices_.current() + ":" + std::to_string(result));
      history_->window().ShowCover(devices_.current());
      history_->window().SelectPlay();
      LogInfo("Trying to replay history video.");
    }
  } else {
    // Outside history mode the live view resumes with the next device list, since the tree is
    // empty until then.
    LogInfo("Trying to replay live video.");
    // The tree is empty until the next device list: the view resumes there.
    live_->ResumeAfterNextList();
  }
}

}  // namespace tavrin
