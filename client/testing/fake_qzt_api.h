// FakeQztApi: a QztApi for tests. It records every operation (name and the
// arguments that matter) and calls the callback back from a thread of its
// own, as the SDK does. Scripted behaviour: Connect reports connected (or
// lost), UserLogin answers with loginCode, RefreshDevList reports devices.
// After Release nothing is called back and later operations are counted.
// SnapShotFake adds a last decoded frame for snapshots.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "sdk/include/qzt_api.h"

namespace tavrin {

// Every recorded operation returns the result scripted for its name via SetResult, or 0 by
// default. Events run on the fake's own worker thread, never on the caller's.
class FakeQztApi : public QztApi {
 public:
  FakeQztApi();
  ~FakeQztApi() override;

  // ---- Script (set before use) ----
  bool connectSucceeds = true;   // Connect reports OnServerConnected, else OnServerDisconnected
  // These script fields are read without the lock by Connect, UserLogin and RefreshDevList.
  bool answerLogin = true;       // UserLogin answers OnLoginResult(loginCode)
  // loginCode is the code passed to OnLoginResult, and sessionId is the session text passed with
  // it.
  int32_t loginCode = 0;
  std::string sessionId = "session-1";
  DeviceMap devices;             // reported after RefreshDevList
  // Result of an operation by name (default 0).
  void SetResult(const std::string& op, int32_t result);

  // ---- Driving ----
  // Runs event on the fake's thread with the registered callback.
  void Deliver(std::function<void(QztCallback*)> event);
  // Waits until every delivered event has run.
  void Flush();

  // ---- Inspection (any thread) ----
  std::vector<std::string> Calls() const;
  // Counts the calls named op, with or without arguments.
  int Count(const std::string& op) const;
  // Calls of op made on the given thread.
  int CountOn(const std::string& op, std::thread::id thread) const;
  // True once Release has run, whether called directly or from the destructor.
  bool released() const;
  // The number of recorded operations made after Release.
  int callsAfterRelease() const;
  // Empties the call list and its threads. Scripted results, release state and callsAfterRelease
  // are kept.
  void ClearCalls();

  // ---- QztApi ----
  void Release() override;
  // An event uses whichever callback is registered at the moment the event starts running.
  int32_t SetCallback(QztCallback* callback) override;
  int32_t Connect(const std::string& server, uint16_t port) override;
  int32_t Disconnect() override { return Record("Disconnect"); }
  // The argument is recorded as "1" or "0".
  int32_t EnableLog(bool on) override { return Record("EnableLog", on ? "1" : "0"); }
  int32_t Log(const std::string&) override { return Record("Log"); }
  int32_t SetAudio(bool local, bool mike, bool speaker) override {
    return Record("SetAudio", Flags({local, mike, speaker}));
  }
  int32_t SetRotate(bool, int32_t) override { return Record("SetRotate"); }
  // The base fake records the call and always returns null.
  SnapShot* TakeSnapShot(bool) override {
    Record("TakeSnapShot");
    return nullptr;
  }
  int32_t StartCamera(bool) override { return Record("StartCamera"); }
  int32_t StopCamera() override { return Record("StopCamera"); }
  int32_t StartRenderLocalView(RenderHandle) override { return Record("StartRenderLocalView"); }
  int32_t StopRenderLocalView() override { return Record("StopRenderLocalView"); }
  int32_t StartRenderRemoteView(int32_t, RenderHandle) override { return Record("StartRenderRemoteView"); }
  int32_t StopRenderRemoteView(int32_t) override { return Record("StopRenderRemoteView"); }
  int32_t StartRecord(const std::string&, int32_t) override { return Record("StartRecord"); }
  int32_t StopRecord() override { return Record("StopRecord"); }
  // This is true only when a nonzero result has been scripted for "IsRecording".
  bool IsRecording() override { return Record("IsRecording") != 0; }
  int32_t StartSendMedia(const std::string&, int32_t) override { return Record("StartSendMedia"); }
  int32_t StopSendMedia() override { return Record("StopSendMedia"); }
  int32_t StartRecvMedia(const std::string&, uint16_t) override { return Record("StartRecvMedia"); }
  int32_t StopRecvMedia(const std::string&) override { return Record("StopRecvMedia"); }
  int32_t SendLocalMessage(const std::string&, uint16_t, const std::string&) override {
    return Record("SendLocalMessage");
  }
  int32_t HttpGet(const std::string&, uint16_t, const std::string&) override { return Record("HttpGet"); }
  int32_t HttpPostFile(const std::string&, uint16_t, const std::string&, const std::string&) override {
    return Record("HttpPostFile");
  }
  int32_t HttpListen(const std::string&, uint16_t) override { return Record("HttpListen"); }
  int32_t StopHttpServer() override { return Record("StopHttpServer"); }
  // Reserved is not recorded. It never shows in Calls or in callsAfterRelease, and it always
  // returns 1.
  int32_t Reserved(int32_t, int32_t) override { return 1; }
  int32_t UserRegister(const LoginInfo&) override { return Record("UserRegister"); }
  int32_t UserLogin(const LoginInfo& info) override;
  int32_t UserLoginV2(const LoginInfoV2&) override { return Record("UserLoginV2"); }
  int32_t UserLogout() override { return Record("UserLogout"); }
  int32_t GetAccount() override { return Record("GetAccount"); }
  // The DeviceInfo out-parameter is left untouched.
  int32_t GetDevByCid(const std::string& cid, DeviceInfo*) override { return Record("GetDevByCid", cid); }
  int32_t RefreshDevList() override;
  int32_t LoginWithSession(const std::string&, int32_t, const std::string&, const std::string&,
                           const std::string&) override {
    return Record("LoginWithSession");
  }
  int32_t ConnectCamera(const std::string& cid, bool realtime) override {
    // Recorded as, for example, "ConnectCamera c1 live" or "ConnectCamera c1 history".
    return Record("ConnectCamera", cid + (realtime ? " live" : " history"));
  }
  int32_t AnswerCall(const std::string& from) override { return Record("AnswerCall", from); }
  bool IsInCall() override { return Record("IsInCall") != 0; }
  int32_t DisconnectCamera(const std::string& cid) override { return Record("DisconnectCamera", cid); }
  int32_t CameraLogin(const CameraLoginInfo&) override { return Record("CameraLogin"); }
  int32_t CheckVersion(const std::string& version, const std::string&) override {
    return Record("CheckVersion", version);
  }
  int32_t BindDev(const std::string& cid, bool, const std::string&, const std::string&, const std::string&) override {
    return Record("BindDev", cid);
  }
  int32_t UnbindDev(const std::string& cid) override { return Record("UnbindDev", cid); }
  int32_t SetCamera(const CameraSettings&) override { return Record("SetCamera"); }
  int32_t SetDoorSensor(const DoorSensorSettings&) override { return Record("SetDoorSensor"); }
  int32_t GetCameraSettings(const std::string& cid) override { return Record("GetCameraSettings", cid); }
  int32_t GetCameraSettingsV2(const std::string& cid) override { return Record("GetCameraSettingsV2", cid); }
  int32_t GetDoorSensorSettings(const std::string& cid) override { return Record("GetDoorSensorSettings", cid); }
  int32_t FomartCameraSdcard(const std::string& cid) override { return Record("FomartCameraSdcard", cid); }
  int32_t GetVideoList(const std::string& cid) override { return Record("GetVideoList", cid); }
  int32_t PlayVideoByTime(const std::string& cid, int64_t) override { return Record("PlayVideoByTime", cid); }
  int32_t ClientSetAudio(bool, bool, bool, bool) override { return Record("ClientSetAudio"); }
  int32_t GetMsgsByTime(const std::string& cid, int64_t time) override {
    // Recorded as the cid and the time separated by a space.
    return Record("GetMsgsByTime", cid + " " + std::to_string(time));
  }
  int32_t GetMsgContents() override { return Record("GetMsgContents"); }
  int32_t GetSysMsgs() override { return Record("GetSysMsgs"); }
  int32_t IgnoreMsg() override { return Record("IgnoreMsg"); }
  int32_t ClearMsgByCid(const std::string& cid, const std::atomic<bool>*) override {
    return Record("ClearMsgByCid", cid);
  }
  int32_t DelMsgByCid(DelMsgInfo info, const std::atomic<bool>*) override {
    std::string args = info.cid;
    // For example, cid "c1" with times {5, 7} is recorded as "DelMsgByCid c1 5 7". The cancel flag
    // is ignored.
    for (int64_t time : info.times) args += " " + std::to_string(time);
    return Record("DelMsgByCid", args);
  }
  int32_t GetDoorBellCallerListByTime(const std::string& cid, int64_t first, int64_t second) override {
    return Record("GetDoorBellCallerListByTime", cid + " " + std::to_string(first) + " " + std::to_string(second));
  }
  int32_t DelDoorBellCallerByTime(const std::string& cid, int64_t time, const std::atomic<bool>*) override {
    return Record("DelDoorBellCallerByTime", cid + " " + std::to_string(time));
  }
  // It always returns "fake", whatever result is scripted.
  std::string GetSdkVersion() override {
    Record("GetSdkVersion");
    return "fake";
  }
  int32_t GetRegisterCode(RegisterCodeInfo) override { return Record("GetRegisterCode"); }
  int32_t RobotSendMsg(RobotMsg) override { return Record("RobotSendMsg"); }
  int32_t FileTransReq(const std::string& cid, int64_t, int64_t) override { return Record("FileTransReq", cid); }
  int32_t RetransFileReq(const std::string& cid, int64_t, int64_t) override { return Record("RetransFileReq", cid); }
  int32_t RefuseFilesTransReq(const std::string& cid, int64_t, int64_t) override {
    return Record("RefuseFilesTransReq", cid);
  }
  int32_t FileTransStopReq(const std::string& cid) override { return Record("FileTransStopReq", cid); }
  bool IsLanOnline(const std::string& cid) override { return Record("IsLanOnline", cid) != 0; }

 private:
  static std::string Flags(std::initializer_list<bool> flags);
  int32_t Record(const std::string& op, const std::string& args = "");
  void Work();

  // The mutex is mutable so the const inspectors can lock it.
  mutable std::mutex lock_;  // guards everything below
  std::condition_variable wake_;
  std::deque<std::function<void(QztCallback*)>> queue_;
  // busy_ is true while an event runs outside the lock, and lets Flush wait for that event to
  // finish.
  bool busy_ = false;
  // Release sets both flags. stopping_ ends the worker and makes Deliver drop events, while
  // released_ makes Record count later calls.
  bool stopping_ = false;
  bool released_ = false;
  int callsAfterRelease_ = 0;
  QztCallback* callback_ = nullptr;
  std::vector<std::string> calls_;
  std::vector<std::thread::id> callThreads_;  // the thread of each call
  std::map<std::string, int32_t> results_;
  // Keep this member last: it is initialised after, and destroyed before, the members the thread
  // uses.
  std::thread worker_;
};

// A fake whose last frame is a 2x2 picture with a red top row.
class SnapShotFake : public FakeQztApi {
 public:
  // The call is recorded through the base class, then a new picture is allocated with new on every
  // call. The fake keeps no pointer to it. size is width × height × 4, which is 16.
  SnapShot* TakeSnapShot(bool local) override {
    FakeQztApi::TakeSnapShot(local);
    auto* shot = new SnapShot;
    shot->width = 2;
    shot->height = 2;
    shot->size = 16;
    shot->data = new uint8_t[16]{0, 0, 255, 255, 0, 0, 255, 255, 255, 0, 0, 255, 255, 0, 0, 255};
    return shot;
  }
};

}  // namespace tavrin
