// UnavailableQztApi: the SDK the program runs with while no SDK is linked
// in. Every operation logs "SDK not available: " and its name and fails:
// result 7 (not connected), false, null or an empty text. Connect also
// reports the failed connection through the callback from a thread of its
// own, as a real SDK would, so the login window shows the usual box.
#pragma once

#include <mutex>
#include <string>
#include <thread>

#include "sdk/include/qzt_api.h"

namespace tavrin {

// Every QztApi call fails here except SetCallback, and Connect when a callback is set. AcquireSdk
// hands out one process-wide instance again and again, so Release does not delete. It only joins
// the reporter and drops the callback, leaving the object ready for the next handle.
class UnavailableQztApi : public QztApi {
 public:
  UnavailableQztApi() = default;
  // Joins the reporter, since destroying a std::thread that is still joinable ends the process.
  ~UnavailableQztApi() override;

  // Joins before clearing the callback, so no OnServerDisconnected runs after Release returns; the
  // callback object is never deleted here.
  void Release() override;
  // Stores the pointer under the lock and succeeds; a null pointer makes later Connect calls
  // report nothing.
  int32_t SetCallback(QztCallback* callback) override;
  // Logs the refusal and joins any earlier reporter. If a callback is set, it starts a thread that
  // calls OnServerDisconnected and returns QZT_ERROR_NONE, so the caller waits for that report as
  // it would from a real SDK. With no callback it returns QZT_ERROR_NOT_CONNECTED. The thread
  // keeps its own copy of the pointer, so a later SetCallback does not change whom it calls.
  int32_t Connect(const std::string& server, uint16_t port) override;
  // From here on, each int32_t method returns the code Refuse gives after logging its own name.
  int32_t Disconnect() override { return Refuse("Disconnect"); }
  int32_t EnableLog(bool) override { return Refuse("EnableLog"); }
  int32_t Log(const std::string&) override { return Refuse("Log"); }
  int32_t SetAudio(bool, bool, bool) override { return Refuse("SetAudio"); }
  int32_t SetRotate(bool, int32_t) override { return Refuse("SetRotate"); }
  // Returns null after logging, so callers must handle a null snapshot.
  SnapShot* TakeSnapShot(bool) override {
    Refuse("TakeSnapShot");
    return nullptr;
  }
  int32_t StartCamera(bool) override { return Refuse("StartCamera"); }
  int32_t StopCamera() override { return Refuse("StopCamera"); }
  int32_t StartRenderLocalView(RenderHandle) override { return Refuse("StartRenderLocalView"); }
  int32_t StopRenderLocalView() override { return Refuse("StopRenderLocalView"); }
  int32_t StartRenderRemoteView(int32_t, RenderHandle) override { return Refuse("StartRenderRemoteView"); }
  int32_t StopRenderRemoteView(int32_t) override { return Refuse("StopRenderRemoteView"); }
  int32_t StartRecord(const std::string&, int32_t) override { return Refuse("StartRecord"); }
  int32_t StopRecord() override { return Refuse("StopRecord"); }
  // IsRecording, IsInCall and IsLanOnline compare Refuse's code with 0, so they give true only if
  // that code is 0.
  bool IsRecording() override { return Refuse("IsRecording") == 0; }
  int32_t StartSendMedia(const std::string&, int32_t) override { return Refuse("StartSendMedia"); }
  int32_t StopSendMedia() override { return Refuse("StopSendMedia"); }
  int32_t StartRecvMedia(const std::string&, uint16_t) override { return Refuse("StartRecvMedia"); }
  int32_t StopRecvMedia(const std::string&) override { return Refuse("StopRecvMedia"); }
  int32_t SendLocalMessage(const std::string&, uint16_t, const std::string&) override {
    return Refuse("SendLocalMessage");
  }
  int32_t HttpGet(const std::string&, uint16_t, const std::string&) override { return Refuse("HttpGet"); }
  int32_t HttpPostFile(const std::string&, uint16_t, const std::string&, const std::string&) override {
    return Refuse("HttpPostFile");
  }
  int32_t HttpListen(const std::string&, uint16_t) override { return Refuse("HttpListen"); }
  int32_t StopHttpServer() override { return Refuse("StopHttpServer"); }
  // Reserved returns 1 and, unlike the refusing methods, writes no log line.
  int32_t Reserved(int32_t, int32_t) override { return 1; }
  int32_t UserRegister(const LoginInfo&) override { return Refuse("UserRegister"); }
  int32_t UserLogin(const LoginInfo&) override { return Refuse("UserLogin"); }
  int32_t UserLoginV2(const LoginInfoV2&) override { return Refuse("UserLoginV2"); }
  int32_t UserLogout() override { return Refuse("UserLogout"); }
  int32_t GetAccount() override { return Refuse("GetAccount"); }
  int32_t GetDevByCid(const std::string&, DeviceInfo*) override { return Refuse("GetDevByCid"); }
  int32_t RefreshDevList() override { return Refuse("RefreshDevList"); }
  int32_t LoginWithSession(const std::string&, int32_t, const std::string&, const std::string&,
                           const std::string&) override {
    return Refuse("LoginWithSession");
  }
  int32_t ConnectCamera(const std::string&, bool) override { return Refuse("ConnectCamera"); }
  int32_t AnswerCall(const std::string&) override { return Refuse("AnswerCall"); }
  bool IsInCall() override { return Refuse("IsInCall") == 0; }
  int32_t DisconnectCamera(const std::string&) override { return Refuse("DisconnectCamera"); }
  int32_t CameraLogin(const CameraLoginInfo&) override { return Refuse("CameraLogin"); }
  int32_t CheckVersion(const std::string&, const std::string&) override { return Refuse("CheckVersion"); }
  int32_t BindDev(const std::string&, bool, const std::string&, const std::string&, const std::string&) override {
    return Refuse("BindDev");
  }
  int32_t UnbindDev(const std::string&) override { return Refuse("UnbindDev"); }
  int32_t SetCamera(const CameraSettings&) override { return Refuse("SetCamera"); }
  int32_t SetDoorSensor(const DoorSensorSettings&) override { return Refuse("SetDoorSensor"); }
  int32_t GetCameraSettings(const std::string&) override { return Refuse("GetCameraSettings"); }
  int32_t GetCameraSettingsV2(const std::string&) override { return Refuse("GetCameraSettingsV2"); }
  int32_t GetDoorSensorSettings(const std::string&) override { return Refuse("GetDoorSensorSettings"); }
  int32_t FomartCameraSdcard(const std::string&) override { return Refuse("FomartCameraSdcard"); }
  int32_t GetVideoList(const std::string&) override { return Refuse("GetVideoList"); }
  int32_t PlayVideoByTime(const std::string&, int64_t) override { return Refuse("PlayVideoByTime"); }
  int32_t ClientSetAudio(bool, bool, bool, bool) override { return Refuse("ClientSetAudio"); }
  int32_t GetMsgsByTime(const std::string&, int64_t) override { return Refuse("GetMsgsByTime"); }
  int32_t GetMsgContents() override { return Refuse("GetMsgContents"); }
  int32_t GetSysMsgs() override { return Refuse("GetSysMsgs"); }
  int32_t IgnoreMsg() override { return Refuse("IgnoreMsg"); }
  // The atomic flags are ignored: the call returns at once, so there is nothing to cancel.
  int32_t ClearMsgByCid(const std::string&, const std::atomic<bool>*) override { return Refuse("ClearMsgByCid"); }
  int32_t DelMsgByCid(DelMsgInfo, const std::atomic<bool>*) override { return Refuse("DelMsgByCid"); }
  int32_t GetDoorBellCallerListByTime(const std::string&, int64_t, int64_t) override {
    return Refuse("GetDoorBellCallerListByTime");
  }
  int32_t DelDoorBellCallerByTime(const std::string&, int64_t, const std::atomic<bool>*) override {
    return Refuse("DelDoorBellCallerByTime");
  }
  // Returns an empty version text after logging.
  std::string GetSdkVersion() override {
    Refuse("GetSdkVersion");
    return {};
  }
  int32_t GetRegisterCode(RegisterCodeInfo) override { return Refuse("GetRegisterCode"); }
  int32_t RobotSendMsg(RobotMsg) override { return Refuse("RobotSendMsg"); }
  int32_t FileTransReq(const std::string&, int64_t, int64_t) override { return Refuse("FileTransReq"); }
  int32_t RetransFileReq(const std::string&, int64_t, int64_t) override { return Refuse("RetransFileReq"); }
  int32_t RefuseFilesTransReq(const std::string&, int64_t, int64_t) override {
    return Refuse("RefuseFilesTransReq");
  }
  int32_t FileTransStopReq(const std::string&) override { return Refuse("FileTransStopReq"); }
  bool IsLanOnline(const std::string&) override { return Refuse("IsLanOnline") == 0; }

 private:
  // Logs at warning level through ClientLog, with the .cc file as source, and returns
  // QZT_ERROR_NOT_CONNECTED for the caller to pass on.
  int32_t Refuse(const char* operation);
  // Swaps the thread out under callbackLock_ and joins it outside the lock, so a callback that
  // calls SetCallback on this object cannot block forever against its own join.
  void JoinReporter();

  std::mutex callbackLock_;  // guards callback_ and reporter_
  // Not owned: the object must stay alive until Release has returned, because a reporter may still
  // call it.
  QztCallback* callback_ = nullptr;
  // Empty until the first Connect with a callback; each Connect and Release joins it before it is
  // replaced or dropped.
  std::thread reporter_;
};

}  // namespace tavrin
