// QztApi: the SDK's entry interface. The user interface holds one pointer to
// it (from CreateQztApi) and calls every operation on its own thread; answers
// and server messages come back later through QztCallback on SDK threads.
// Operations return the QztErrorCode values of result_codes.h unless they
// say otherwise. The operations are declared in the interface's slot order.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "account_records.h"
#include "device_records.h"
#include "event_records.h"
#include "message_records.h"
#include "qzt_callback.h"
#include "render_target.h"
#include "result_codes.h"
#include "snapshot.h"

namespace tavrin {

struct SdkSettings;

class QztApi {
 public:
  // Stops the SDK's workers and destroys the process-wide object; no
  // callback runs after it returns.
  virtual void Release() = 0;
  virtual int32_t SetCallback(QztCallback* callback) = 0;
  // The outcome arrives as OnServerConnected or OnServerDisconnected.
  virtual int32_t Connect(const std::string& server, uint16_t port) = 0;
  virtual int32_t Disconnect() = 0;
  virtual int32_t EnableLog(bool on) = 0;
  virtual int32_t Log(const std::string& text) = 0;

  // Media of the PC and of calls.
  virtual int32_t SetAudio(bool local, bool mike, bool speaker) = 0;
  virtual int32_t SetRotate(bool local, int32_t degree) = 0;
  // A heap copy of the last rendered frame, or null; free with FreeSnapShot.
  virtual SnapShot* TakeSnapShot(bool local) = 0;
  virtual int32_t StartCamera(bool front) = 0;
  virtual int32_t StopCamera() = 0;
  virtual int32_t StartRenderLocalView(RenderHandle target) = 0;
  virtual int32_t StopRenderLocalView() = 0;
  virtual int32_t StartRenderRemoteView(int32_t callId, RenderHandle target) = 0;
  virtual int32_t StopRenderRemoteView(int32_t callId) = 0;
  virtual int32_t StartRecord(const std::string& dir, int32_t seconds) = 0;
  virtual int32_t StopRecord() = 0;
  virtual bool IsRecording() = 0;
  virtual int32_t StartSendMedia(const std::string& ip, int32_t port) = 0;
  virtual int32_t StopSendMedia() = 0;
  // Media from `peer`'s LAN address only: QZT_ERROR_NOT_IN_LAN while it has
  // not been heard on the LAN.
  virtual int32_t StartRecvMedia(const std::string& peer, uint16_t port) = 0;
  virtual int32_t StopRecvMedia(const std::string& peer) = 0;
  // data: an already packed LAN message.
  virtual int32_t SendLocalMessage(const std::string& ip, uint16_t port, const std::string& data) = 0;

  // HTTP service: the request id; the answer arrives as OnHttpDone.
  virtual int32_t HttpGet(const std::string& host, uint16_t port, const std::string& path) = 0;
  virtual int32_t HttpPostFile(const std::string& host, uint16_t port, const std::string& path,
                               const std::string& filePath) = 0;
  virtual int32_t HttpListen(const std::string& documentRoot, uint16_t port) = 0;
  virtual int32_t StopHttpServer() = 0;
  // Does nothing; always 1.
  virtual int32_t Reserved(int32_t first, int32_t second) = 0;

  // Account and login. The password of LoginInfo is the text as typed; the
  // SDK sends its digest.
  virtual int32_t UserRegister(const LoginInfo& info) = 0;
  virtual int32_t UserLogin(const LoginInfo& info) = 0;
  virtual int32_t UserLoginV2(const LoginInfoV2& info) = 0;
  virtual int32_t UserLogout() = 0;
  virtual int32_t GetAccount() = 0;
  virtual int32_t GetDevByCid(const std::string& cid, DeviceInfo* out) = 0;
  virtual int32_t RefreshDevList() = 0;
  virtual int32_t LoginWithSession(const std::string& firstText, int32_t number, const std::string& text1,
                                   const std::string& version, const std::string& text2) = 0;

  // Calls.
  virtual int32_t ConnectCamera(const std::string& cid, bool realtime) = 0;
  virtual int32_t AnswerCall(const std::string& from) = 0;
  virtual bool IsInCall() = 0;
  virtual int32_t DisconnectCamera(const std::string& cid) = 0;
  virtual int32_t CameraLogin(const CameraLoginInfo& info) = 0;
  virtual int32_t CheckVersion(const std::string& version, const std::string& text) = 0;

  // Devices.
  virtual int32_t BindDev(const std::string& cid, bool force, const std::string& timezone,
                          const std::string& alias, const std::string& mac) = 0;
  virtual int32_t UnbindDev(const std::string& cid) = 0;
  virtual int32_t SetCamera(const CameraSettings& settings) = 0;
  virtual int32_t SetDoorSensor(const DoorSensorSettings& settings) = 0;
  virtual int32_t GetCameraSettings(const std::string& cid) = 0;
  virtual int32_t GetCameraSettingsV2(const std::string& cid) = 0;
  virtual int32_t GetDoorSensorSettings(const std::string& cid) = 0;
  virtual int32_t FomartCameraSdcard(const std::string& cid) = 0;
  virtual int32_t GetVideoList(const std::string& cid) = 0;
  virtual int32_t PlayVideoByTime(const std::string& cid, int64_t time) = 0;
  virtual int32_t ClientSetAudio(bool localMike, bool localSpeaker, bool remoteMike, bool remoteSpeaker) = 0;

  // Messages.
  virtual int32_t GetMsgsByTime(const std::string& cid, int64_t time) = 0;
  virtual int32_t GetMsgContents() = 0;
  virtual int32_t GetSysMsgs() = 0;
  virtual int32_t IgnoreMsg() = 0;
  // The three deletions answer QZT_ERROR_NONE only once the connection has
  // written their request, and QZT_ERROR_INTERNAL when it dropped it unwritten
  // (its close drops what waits in its send queue), so they may wait for that
  // queue. On a message-queue thread (the UI's, the SDK's own) they never
  // wait: there only a request written at once answers QZT_ERROR_NONE. Once
  // `*stop` turns true (looked at every 20 ms) the wait ends with
  // QZT_ERROR_INTERNAL; the request may still be written afterwards.
  virtual int32_t ClearMsgByCid(const std::string& cid, const std::atomic<bool>* stop = nullptr) = 0;
  virtual int32_t DelMsgByCid(DelMsgInfo info, const std::atomic<bool>* stop = nullptr) = 0;
  virtual int32_t GetDoorBellCallerListByTime(const std::string& cid, int64_t first, int64_t second) = 0;
  virtual int32_t DelDoorBellCallerByTime(const std::string& cid, int64_t time,
                                          const std::atomic<bool>* stop = nullptr) = 0;

  virtual std::string GetSdkVersion() = 0;
  virtual int32_t GetRegisterCode(RegisterCodeInfo info) = 0;
  virtual int32_t RobotSendMsg(RobotMsg msg) = 0;

  // Recorded-file transfer over the LAN: 19 when the device was not heard
  // there within the last 10000 ms.
  virtual int32_t FileTransReq(const std::string& cid, int64_t first, int64_t second) = 0;
  virtual int32_t RetransFileReq(const std::string& cid, int64_t first, int64_t second) = 0;
  virtual int32_t RefuseFilesTransReq(const std::string& cid, int64_t first, int64_t second) = 0;
  virtual int32_t FileTransStopReq(const std::string& cid) = 0;
  virtual bool IsLanOnline(const std::string& cid) = 0;

  // Last slot; the object is destroyed through Release.
  virtual ~QztApi() = default;
};

// The process-wide SDK object, created and initialised on the first call
// (later calls return it and ignore their arguments). flag true runs the
// client's set-up; path is the folder of the SDK's log files.
QztApi* CreateQztApi(bool flag, const std::string& path);
// The same with the addresses and ports the SDK may use (sdk_settings.h);
// tests and the demo keep every packet on loopback with it.
QztApi* CreateQztApi(bool flag, const std::string& path, const SdkSettings& settings);

}  // namespace tavrin
