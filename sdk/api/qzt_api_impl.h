// QztApiImpl: the SDK's process-wide entry object. It owns the conductor,
// the LAN worker and the HTTP service, keeps the login state and turns what
// its components report into QztCallback events.
//
// Threads: operations run on the caller's thread; conductor events and the
// server-message dispatcher on "WorkerThread"; OnHttpDone on "ToolsWorker";
// OnLocalMessage on "FactoryWorker". The login state lives in SdkState under
// its one lock (see sdk_state.h); callbacks always run with it released.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <string>

#include "sdk/api/sdk_state.h"
#include "sdk/api/server_message_dispatcher.h"
#include "sdk/conductor/conductor.h"
#include "sdk/include/qzt_api.h"
#include "sdk/include/sdk_settings.h"
#include "sdk/lan/factory_worker.h"
#include "sdk/net/tools.h"

namespace tavrin {

class MediaHistory;

// What the entry object builds its conductor with; tests give fakes.
struct QztApiDeps {
  using ConductorFactory = std::function<std::unique_ptr<Conductor>(
      ConductorObserver* observer, int mode, const std::string& workDir, void* context, bool noMedia,
      bool logOff, const ConductorSettings& settings)>;
  ConductorFactory createConductor;
};

// CreateQztApi with the components' factories given: returns the existing
// object when there is one (arguments ignored), else builds and initialises
// it with mode 0 for flag true, 1 for flag false.
QztApi* CreateQztApiWith(bool flag, const std::string& path, const SdkSettings& settings, QztApiDeps deps);

class QztApiImpl : public QztApi, public ConductorObserver, public ToolsObserver, public FactoryWorkerObserver {
 public:
  QztApiImpl(const std::string& path, QztApiDeps deps);
  ~QztApiImpl() override;
  QztApiImpl(const QztApiImpl&) = delete;
  QztApiImpl& operator=(const QztApiImpl&) = delete;

  // Creates the conductor, the LAN worker and the HTTP service.
  void Initialize(int mode, const SdkSettings& settings);
  // Stops the LAN worker and the conductor (Release, process exit).
  void Shutdown();

  // QztApi.
  void Release() override;
  int32_t SetCallback(QztCallback* callback) override;
  int32_t Connect(const std::string& server, uint16_t port) override;
  int32_t Disconnect() override;
  int32_t EnableLog(bool on) override;
  int32_t Log(const std::string& text) override;
  int32_t SetAudio(bool local, bool mike, bool speaker) override;
  int32_t SetRotate(bool local, int32_t degree) override;
  SnapShot* TakeSnapShot(bool local) override;
  int32_t StartCamera(bool front) override;
  int32_t StopCamera() override;
  int32_t StartRenderLocalView(RenderHandle target) override;
  int32_t StopRenderLocalView() override;
  int32_t StartRenderRemoteView(int32_t callId, RenderHandle target) override;
  int32_t StopRenderRemoteView(int32_t callId) override;
  int32_t StartRecord(const std::string& dir, int32_t seconds) override;
  int32_t StopRecord() override;
  bool IsRecording() override;
  int32_t StartSendMedia(const std::string& ip, int32_t port) override;
  int32_t StopSendMedia() override;
  int32_t StartRecvMedia(const std::string& peer, uint16_t port) override;
  int32_t StopRecvMedia(const std::string& peer) override;
  int32_t SendLocalMessage(const std::string& ip, uint16_t port, const std::string& data) override;
  int32_t HttpGet(const std::string& host, uint16_t port, const std::string& path) override;
  int32_t HttpPostFile(const std::string& host, uint16_t port, const std::string& path,
                       const std::string& filePath) override;
  int32_t HttpListen(const std::string& documentRoot, uint16_t port) override;
  int32_t StopHttpServer() override;
  int32_t Reserved(int32_t first, int32_t second) override;
  int32_t UserRegister(const LoginInfo& info) override;
  int32_t UserLogin(const LoginInfo& info) override;
  int32_t UserLoginV2(const LoginInfoV2& info) override;
  int32_t UserLogout() override;
  int32_t GetAccount() override;
  int32_t GetDevByCid(const std::string& cid, DeviceInfo* out) override;
  int32_t RefreshDevList() override;
  int32_t LoginWithSession(const std::string& firstText, int32_t number, const std::string& text1,
                           const std::string& version, const std::string& text2) override;
  int32_t ConnectCamera(const std::string& cid, bool realtime) override;
  int32_t AnswerCall(const std::string& from) override;
  bool IsInCall() override;
  int32_t DisconnectCamera(const std::string& cid) override;
  int32_t CameraLogin(const CameraLoginInfo& info) override;
  int32_t CheckVersion(const std::string& version, const std::string& text) override;
  int32_t BindDev(const std::string& cid, bool force, const std::string& timezone, const std::string& alias,
                  const std::string& mac) override;
  int32_t UnbindDev(const std::string& cid) override;
  int32_t SetCamera(const CameraSettings& settings) override;
  int32_t SetDoorSensor(const DoorSensorSettings& settings) override;
  int32_t GetCameraSettings(const std::string& cid) override;
  int32_t GetCameraSettingsV2(const std::string& cid) override;
  int32_t GetDoorSensorSettings(const std::string& cid) override;
  int32_t FomartCameraSdcard(const std::string& cid) override;
  int32_t GetVideoList(const std::string& cid) override;
  int32_t PlayVideoByTime(const std::string& cid, int64_t time) override;
  int32_t ClientSetAudio(bool localMike, bool localSpeaker, bool remoteMike, bool remoteSpeaker) override;
  int32_t GetMsgsByTime(const std::string& cid, int64_t time) override;
  int32_t GetMsgContents() override;
  int32_t GetSysMsgs() override;
  int32_t IgnoreMsg() override;
  int32_t ClearMsgByCid(const std::string& cid, const std::atomic<bool>* stop = nullptr) override;
  int32_t DelMsgByCid(DelMsgInfo info, const std::atomic<bool>* stop = nullptr) override;
  int32_t GetDoorBellCallerListByTime(const std::string& cid, int64_t first, int64_t second) override;
  int32_t DelDoorBellCallerByTime(const std::string& cid, int64_t time,
                                  const std::atomic<bool>* stop = nullptr) override;
  std::string GetSdkVersion() override;
  int32_t GetRegisterCode(RegisterCodeInfo info) override;
  int32_t RobotSendMsg(RobotMsg msg) override;
  int32_t FileTransReq(const std::string& cid, int64_t first, int64_t second) override;
  int32_t RetransFileReq(const std::string& cid, int64_t first, int64_t second) override;
  int32_t RefuseFilesTransReq(const std::string& cid, int64_t first, int64_t second) override;
  int32_t FileTransStopReq(const std::string& cid) override;
  bool IsLanOnline(const std::string& cid) override;

  // ConductorObserver.
  void OnEvent(void* context, int event, std::unique_ptr<std::string> data) override;
  void OnNotifyRtcp(void* context, RtcpStats stats) override;
  void OnMessage(void* context, const msgpack::object& message) override;
  // ToolsObserver.
  void OnHttpDone(int status, int requestId, const std::string& body) override;
  // FactoryWorkerObserver.
  void OnLocalMessage(const rtc::SocketAddress& from, const std::string& packed) override;

  // The LAN road of ConnectCamera.
  void StartLanPlay(const std::string& cid);

  FactoryWorker* factoryWorker() { return factoryWorker_.get(); }
  MediaAgent* media() { return media_; }

 private:
  // The camera role's recording interface; null (logged) in the client role.
  MediaHistory* CameraHistory();
  // The login guard: 0, or QZT_ERROR_NOT_LOGIN after its Warning. Copies
  // the caller id out when asked.
  int32_t GuardLogin(std::string* callerId = nullptr);
  // Login guard then device guard.
  int32_t GuardLoginAndDevice(const std::string& cid, std::string* callerId = nullptr);
  bool Connected();
  bool LoggedIn();
  QztCallback* callback() const { return callback_.load(std::memory_order_acquire); }
  // A request with the header its rule asks for.
  template <class Request>
  int32_t Send(Request& request, const std::string& callerId = {}, const std::string& party = {});
  // As Send, answering QZT_ERROR_NONE only once the request is written
  // (SendRequestWritten).
  template <class Request>
  int32_t SendWritten(Request& request, const std::string& callerId, const std::string& party,
                      const std::atomic<bool>* stop);
  int32_t SendLogin(int32_t id, const LoginInfo& info);
  int32_t SendFileTrans(const char* name, const std::string& cid, int64_t first, int64_t second);
  void SendRemoteAudio(bool mike, bool speaker);

  const std::string path_;
  const QztApiDeps deps_;
  std::unique_ptr<Conductor> conductor_;
  std::unique_ptr<Tools> tools_;
  std::unique_ptr<FactoryWorker> factoryWorker_;
  MediaAgent* media_ = nullptr;  // the conductor's
  bool inited_ = false;
  int32_t mode_ = 0;
  std::atomic<bool> logEnabled_{false};
  std::atomic<QztCallback*> callback_{nullptr};
  std::mutex serverMutex_;  // guards server_ and port_
  std::string server_;
  uint16_t port_ = 443;
  SdkState state_;
  std::unique_ptr<ServerMessageDispatcher> dispatcher_;
};

}  // namespace tavrin
