// VelmoraDialog: the client's main window ("Client.xml"). It owns the SDK
// object and is its one callback target, holds the device list, and hands
// SDK events to the UI thread and there to the part that owns them (the
// sign-in and reconnects in SignInPart, the menu in MenuPart, the tree,
// doorbell, history, messages and LAN messages in theirs).
//
// Threads: every QztCallback slot runs on an SDK thread. A slot only copies
// its arguments, logs, and posts its work to the UI thread (WM_SDK_EVENT,
// WM_DEV_STATUS, WM_VERSION_INFO or WM_RUN_ON_UI with an owned payload); no
// slot waits for the UI thread, which may itself be inside an SDK call.
// Everything else runs on the UI thread, except message storage and
// background requests (MessageCentreBridge): a slot that receives messages
// hands them to the bridge's storage worker and returns. The device list (DeviceList)
// is written only on the UI thread; other threads read copies of it.
// After ReleaseSdk no SDK call is made and no reconnect is pending.
#pragma once

#include <atomic>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "client/settings/client_settings.h"
#include "client/db/msg_info_record.h"
#include "client/main_window/device_list.h"
#include "client/main_window/device_tree_part.h"
#include "client/main_window/live_view_part.h"
#include "client/common/later_windows.h"
#include "client/common/sliced_ui_work.h"
#include "client/sign_in/login_dialog.h"
#include "client/main_window/reconnect_timers.h"
#include "client/main_window/render_call_ids.h"
#include "client/messages/message_request_ledger.h"
#include "client/app/sdk_entry.h"
#include "client/menu/main_window_port.h"
#include "sdk/include/qzt_api.h"
#include "ui/window.h"

namespace tavrin {

namespace ui {
class Button;
class Control;
class VirtualTree;
}  // namespace ui

class BellCall;
class MessageWork;
class ButtonEx;
class HistoryDialog;
class HistoryDownloadApi;
class PasswordStore;
class VideoRenderWidget;
class LanMessagePart;
class HistoryPart;
class MessageCentreBridge;
class DoorbellPart;
class MenuPart;
class SignInPart;

struct VelmoraDialogOptions {
  std::string workingDirectory = ".";  // holds opt.ini and Client.db
  // The SDK; default: AcquireSdk.
  std::function<QztApiHandle()> makeSdk;
  std::unique_ptr<HistoryWindowApi> history;  // default: the history window
  // The history window's LAN download side; default: none.
  std::function<std::unique_ptr<HistoryDownloadApi>(HistoryDialog&)> makeHistoryDownloads;
  std::unique_ptr<MessageCentreApi> centre;   // default: none
  bool openDatabase = true;
  // Stores received messages in MsgInfo, one batch in one transaction, on
  // the storage worker; returns 0 on success. Default: the client database.
  std::function<int(const std::list<MsgInfoRecord>&)> storeMessages;
  // The storage worker's wait before it tries a busy store again (see
  // MessageStorageWorker::Wait); default: the real time, on the worker.
  std::function<void(int ms)> busyStoreWait;
  std::string crashReportName;  // "<program name>.dmp"; default: this program's
};

class VelmoraDialog : public ui::Window, public QztCallback {
 public:
  static constexpr ui::UINT_PTR kReconnectTimerId = 200;

  explicit VelmoraDialog(VelmoraDialogOptions options);
  ~VelmoraDialog() override;

  // ---- Window ----
  std::string GetWindowClassName() const override { return "VelmoraDialog"; }
  std::string GetSkinFile() const override { return "Client.xml"; }
  void InitWindow() override;
  void OnClose(int result, bool& handled) override;
  void OnDestroy() override;
  void OnSysCommand(ui::WPARAM command, bool& handled) override;
  ui::LRESULT HandleCustomMessage(ui::UINT msg, ui::WPARAM wParam, ui::LPARAM lParam, bool& handled) override;
  void Notify(ui::Notification& msg) override;
  ui::Control* CreateControl(const std::string& className) override;

  // The settings file (opt.ini) in the working directory.
  std::string SettingsPath() const;

  // ---- Device queries (any thread; copies) ----
  const DeviceList& devices() const { return devices_; }
  int GetDeviceStatus(const std::string& cid, DeviceStatus* status) const {
    return devices_.GetStatus(cid, status);
  }
  // The device's name text (DeviceInfo::text1).
  std::string GetDeviceName(const std::string& cid) const { return devices_.GetName(cid); }
  std::string GetCurrentCid() const { return devices_.GetCurrentCid(); }

  // ---- UI thread ----
  void SignOut();
  void UpdateTreeItem(int row, int networkType);
  void RefreshTreeTexts();
  void SelectFirstOnlineDevice();
  void OnSdkEvent(int code, std::string* payload);
  void DisconnectCamera() { live_->Disconnect(); }
  // Writes a PNG of the device's last decoded frame; true on success. A
  // failed write is logged, and for the user's own snapshot (withTime) shown.
  bool TakeSnapShot(const std::string& cid, bool withTime) { return live_->TakeSnapShot(cid, withTime); }

  // ---- Live view (LiveViewPart), UI thread ----
  static constexpr ui::UINT_PTR kLoadingTimerId = LiveViewPart::kLoadingTimerId;
  static constexpr ui::UINT_PTR kRollplayTimerId = LiveViewPart::kRollplayTimerId;
  static constexpr ui::UINT_PTR kDeferredCallTimerId = LiveViewPart::kDeferredCallTimerId;
  void StopLiveView() { live_->StopLiveView(); }
  void OpenDeviceByCid(const std::string& cid) { live_->OpenDeviceByCid(cid); }
  void SelectDeviceByCid(const std::string& cid) { live_->SelectDeviceByCid(cid); }
  void StopRollplay() { live_->StopRollplay(); }
  const std::string& liveCid() const { return live_->liveCid(); }
  bool rollplaying() const { return live_->rollplaying(); }
  // The render call id drawn for cid, 0 when none.
  int CallIdOf(const std::string& cid) const;
  // ---- The doorbell popup and the messages' parts, for tests ----
  BellCall* bellCall() const;
  // The message pages out and the deletions they must respect.
  MessageRequestLedger& messageLedger();
  // Waits until every queued request, message and picture job has run (tests).
  void WaitForWorkers();
  // Waits until the storage worker and the background sender are idle (tests).
  void WaitForStorage();
  // Where message writes and background requests run; refuses work once the
  // SDK is released.
  MessageWork* messageWork();
  // Waits until every queued batch of requests has been sent (tests).
  void WaitForRequests();

  // The program is to end (the sign-in window was closed): the owner ends
  // with 0 instead of running this window.
  bool quitRequested() const;
  // Ends the program as closing the sign-in window does.
  void QuitProgram();
  LoginDialog* loginDialog();
  MessageCentreApi* messageCentre();
  // Any thread.
  bool serverConnected() const;
  VideoRenderWidget* videoWidget() const { return live_->video(); }
  bool loggedIn() const;
  bool signingOut() const;
  const ReconnectTimers& reconnects() const;
  const ClientSettings& settings() const { return settings_; }
  // The language of the window's boxes (a ui language id).
  unsigned langId() const { return langId_; }
  // The feedback window while it runs, else 0; the menu's view of this window.
  ui::WindowHandle feedbackWindow() const;
  MainWindowPort& mainPort();
  HistoryWindowApi& history();

  // ---- QztCallback (SDK threads) ----
  void OnLocalMessage(const std::string& ip, uint16_t port, const std::string& data) override;
  void OnLoginResult(int32_t code, const std::string& callerId) override;
  void OnReprotQztDevices(std::map<std::string, DeviceInfo> devices, std::list<DevListEntry> groups) override;
  void OnUpdateAccount(AccountInfo account) override;
  void OnUpdateCameraSettings(CameraSettings settings) override;
  void OnUpdateDoorSensorSettings(DoorSensorSettings settings) override;
  void OnUpdateDevStatus(DeviceStatus status) override;
  void OnError(int32_t code) override;
  void OnUpdateHistoryVideoList(std::vector<VideoSegment> segments) override;
  void OnServerConfig(std::string name, int32_t value) override;
  void OnUpdateMessage(std::vector<MessageSummary> messages) override;
  void OnUpdateMessageInfoByCid(const std::string& cid, const std::vector<PushMessage>& messages) override;
  void OnUpdateSysMessage(const std::vector<PushMessage>& messages) override;
  void OnUpdateHistoryErrorCode(HistoryError error) override;
  void OnUpdateDelMsg(DelMsgInfo info) override;
  void OnServerPushMessage(PushMessage message) override;
  void OnDoorBellCall(DoorBellCallerInfo caller) override;
  void OnUpdateCallerInfos(std::vector<DoorBellCallerInfo> callers) override;
  void OnUpdateDelCallerInfo() override;
  void OnOtherClientAnswerCall() override;
  void OnMustReLogin() override;
  void OnLogoutByServer(int32_t code) override;
  void OnServerConnected() override;
  void OnServerDisconnected() override;
  void OnRecvCall(std::string peer) override;
  void OnRecvDisconnect(PeerCode peer) override;
  void OnTransportReady(int32_t code) override;
  void OnTransportFailed(PeerCode peer) override;
  void OnNotifyResolution(PeerResolution resolution) override;
  void OnNotifyRtcp(RtcpStats stats) override;
  void OnHttpDone(HttpResult result) override;
  void OnRobotTransmitMsg(RobotMsg msg) override;
  void OnRobotMsgAck(int32_t sn) override;
  void OnBindResult(int32_t result) override;
  void OnReprotSmsPhone(std::string phone) override;
  void OnSdcardStatus(const std::string& cid, int32_t present, int32_t error, int64_t freeBytes) override;
  void OnCheckVersionResult(const VersionInfo* version) override;

 private:
  // Any thread: runs work on the UI thread while this window exists; false
  // when there is no window to run it.
  bool RunOnUi(std::function<void()> work);
  void PostSdkEvent(int code, std::string* payload);

  void ApplyLanguage();
  void LoadConfig();
  void InitControls();
  void RequestQuit();
  // A confirmed close or quit: the program's windows leave the screen at once.
  void LeaveScreen();
  void ReleaseSdk();
  int RollPlayBox(int textId);
  // Shows a text of the string table as a notice left up over this window:
  // it holds no other window (the doorbell's popup that may come next) and
  // no step waits for its OK.
  void Notice(int textId);
  std::unique_ptr<DoorbellPart> MakeDoorbell();
  std::unique_ptr<MessageCentreBridge> MakeMessages();
  std::string PictureFolder() const;
  // Opens Client.db, an unusable one kept aside (velmora_dialog_storage.cc);
  // what the user must hear of it waits for the window and its language.
  void OpenStore();
  void TellStoreOutcome();

  // The sign-in and the server connection (velmora_dialog_sign_in.cc).
  std::unique_ptr<SignInPart> MakeSignIn();
  // A sign-out begins: the view, the other windows and the tree end.
  void ClearForSignOut();
  // Signed in: the user's label, the device list and the lost pages.
  void ShowSignedIn(const std::string& user);
  // The first sign-in after a lost connection reopens the view it ended.
  void ResumeAfterSignIn();

  // UI-thread halves of the slots.
  void RebuildTree(const DeviceMap& devices);
  void FinishTreeRebuild();
  void ApplyDevStatus(const DeviceStatus& status);
  void ApplySdcardStatus(const std::string& cid, int state, int error);
  void HandleItemClick();

  // The live view's view of this window (velmora_dialog_live.cc).
  class LiveHost;
  void MakeLiveView();

  // The main menu and the windows it opens (velmora_dialog_menu.cc).
  std::unique_ptr<MenuPart> MakeMenu();
  // The message centre (velmora_dialog_centre.cc).
  void OpenMessageCentre();
  // Replaces the null centre once the settings (the picture folder) are read.
  void MakeMessageCentre();
  bool centreMade_ = false;
  // The history window and its steps (velmora_dialog_history.cc).
  std::unique_ptr<HistoryPart> MakeHistory();
  void ShowHistory(std::string* timeText, std::string* cid);
  // WM_SHOW_OUTPUT: the SD-card export window, modal.
  void ShowOutputWindow();

  VelmoraDialogOptions options_;
  QztApiHandle sdk_;
  std::unique_ptr<PasswordStore> passwords_;
  std::unique_ptr<SignInPart> signIn_;
  std::unique_ptr<HistoryPart> history_;

  ClientSettings settings_;
  unsigned langId_ = 0;
  bool storeUsable_ = true;  // false: Client.db cannot keep this session's rows (not opened, or read-only)
  std::string storeError_;   // why Client.db could not be used, "" when it could
  std::string storeKeptAs_;  // where an unusable Client.db was moved
  RenderCallIds callIds_;

  DeviceList devices_;  // written on the UI thread only

  // Controls, found once in InitControls.
  DeviceTreePart tree_;  // the tree's rows over the skin's view
  ui::Button* btnHistory_ = nullptr;
  ButtonEx* btnMsg_ = nullptr;

  // The live view, over its own controls; made before the SDK calls back.
  std::unique_ptr<LiveViewPart::Host> liveHost_;
  std::unique_ptr<LiveViewPart> live_;
  // What arrives in bursts (a stored batch's pages, doorbell caller lists)
  // reaches the window a slice per event-loop turn; it outlives the parts.
  SlicedUiWork burstWork_;
  // The parts, made before the SDK calls back and stopped before it goes.
  std::unique_ptr<MessageCentreBridge> messages_;
  std::unique_ptr<LanMessagePart> lan_;
  std::unique_ptr<DoorbellPart> doorbell_;
  std::unique_ptr<MenuPart> menu_;
};

}  // namespace tavrin
