/*
 * Implements the process-wide SDK entry object. One QztApiImpl lives in a static holder:
 * CreateQztApiWith makes it, and Release or static destruction takes it out again. Initialize
 * wires up a conductor (server connection and calls, whose media agent is kept for local audio,
 * views and recording), a dispatcher for server messages, a LAN worker and an HTTP tool set, and
 * registers this object as observer where the code shows it. Many public methods check connection
 * or login in the shared state record under its lock, build a request and hand it to the
 * conductor, while LAN calls go to the LAN worker. Events come back through OnEvent, OnMessage,
 * OnHttpDone and OnLocalMessage, update that record and reach the callback SetCallback last
 * stored.
 */
#include "sdk/api/qzt_api_impl.h"

#include <msgpack/object.hpp>

#include <malloc.h>

#include <cstdlib>
#include <utility>

#include "base/crypto_random.h"
#include "base/log_text.h"
#include "base/logging.h"
#include "base/message_digest.h"
#include "sdk/media/media_history.h"
#include "sdk/api/device_type_codes.h"
#include "sdk/api/request_send.h"
#include "sdk/api/split_string.h"
#include "sdk/media/media_agent.h"
#include "sdk/msg/lan_records.h"
#include "sdk/msg/msg_header.h"
#include "sdk/signal/signal_object_text.h"

namespace tavrin {

namespace {

// Prefix of every log line this file writes, so its lines can be picked out of the shared log.
constexpr char kTag[] = "QZTAPI|";
// Returned unchanged by GetSdkVersion and written to the log there.
constexpr char kSdkVersion[] = "2.4.6-16d0cfb45de06ae685666abeb40642932968832a";

// The process-wide object. Every path that destroys it takes it out of
// `api` first, under `mutex`.
struct GlobalApi {
  std::mutex mutex;
  // Null before the first create and again after Release; while it is set, every create call
  // returns this same object.
  std::unique_ptr<QztApiImpl> api;
  // Runs at static destruction if Release never ran. The object is moved out first so that its
  // destructor, which locks the same mutex and aborts if it still finds itself held, sees an empty
  // holder. Its workers are then stopped before `taken` leaves scope and destroys it.
  ~GlobalApi() {
    std::unique_ptr<QztApiImpl> taken = std::move(api);
    if (taken) taken->Shutdown();
  }
};

// A function-local static, so the holder is built on first use by whichever thread comes first,
// and the language makes that construction thread-safe.
GlobalApi& Global() {
  static GlobalApi global;
  return global;
}

// Hex text of the MD5 digest of `text`; in this file it is used only for the login and register
// password.
std::string Md5Hex(const std::string& text) { return rtc::HexEncode(rtc::ComputeMd5(text)); }

}  // namespace

// When an object is already held, it is returned and `flag`, `path`, `settings` and `deps` of this
// call are ignored, as the end-to-end test expects for a second create. Otherwise the object is
// built and initialised while the mutex is still held, so a concurrent create waits and gets the
// finished object. `flag` true gives mode 0 and false gives mode 1.
QztApi* CreateQztApiWith(bool flag, const std::string& path, const SdkSettings& settings, QztApiDeps deps) {
  GlobalApi& global = Global();
  std::lock_guard<std::mutex> hold(global.mutex);
  if (global.api) return global.api.get();
  global.api = std::make_unique<QztApiImpl>(path, std::move(deps));
  global.api->Initialize(flag ? 0 : 1, settings);
  return global.api.get();
}

// Only stores the path and dependencies; nothing is started until Initialize.
QztApiImpl::QztApiImpl(const std::string& path, QztApiDeps deps) : path_(path), deps_(std::move(deps)) {}

QztApiImpl::~QztApiImpl() {
  {
    GlobalApi& global = Global();
    std::lock_guard<std::mutex> hold(global.mutex);
    // Dying while still held would leave a dangling pointer for later create calls, so that case
    // is logged and the process aborts. Release and ~GlobalApi both move the object out before it
    // is destroyed.
    if (global.api.get() == this) {
      TAVRIN_LOG(LS_ERROR) << kTag << "Check failed: gApi.get() == nullptr";
      std::abort();
    }
  }
  // The workers call back into this object: they stop before anything
  // they use goes.
  factoryWorker_.reset();
  tools_.reset();
  conductor_.reset();
  dispatcher_.reset();
  // What the workers' threads freed stays in their allocator arenas
  // otherwise, for as long as the process lives.
  malloc_trim(0);
}

// The conductor is made first because the media agent comes from it and the dispatcher refers to
// it. The conductor is given the inverse of the stored log flag; later EnableLog calls forward the
// flag directly. A LAN worker that fails to start is only logged: the object still counts as
// initialised.
void QztApiImpl::Initialize(int mode, const SdkSettings& settings) {
  mode_ = mode;
  conductor_ = deps_.createConductor(this, mode, path_, this, false, !logEnabled_.load(), settings.conductor);
  media_ = conductor_->GetMedia();
  dispatcher_ = std::make_unique<ServerMessageDispatcher>(state_, *conductor_, callback_);
  // LAN settings given by the caller win; without them the worker uses the defaults for the mode.
  factoryWorker_ = std::make_unique<FactoryWorker>(
      mode, settings.lan ? *settings.lan : FactoryWorkerSettings::ForMode(mode));
  factoryWorker_->SetObserver(this);
  if (!factoryWorker_->Initialize()) TAVRIN_LOG(LS_ERROR) << kTag << "FactoryWorker did not start";
  tools_ = CreateTools(settings.tools);
  tools_->SetObserver(this);
  inited_ = true;
}

// Stops the LAN worker and then the conductor but destroys neither; both stay allocated until the
// destructor resets them. Either may be null if Initialize never reached it.
void QztApiImpl::Shutdown() {
  if (factoryWorker_) factoryWorker_->Release();
  if (conductor_) conductor_->Release();
}

// Takes the object out of the holder under the mutex and stops it outside the lock. The lock has
// to be dropped before `taken` dies, because the destructor locks the same mutex. A second call
// finds the holder empty and does nothing, and the next create makes a new object.
void QztApiImpl::Release() {
  std::unique_ptr<QztApiImpl> taken;
  {
    GlobalApi& global = Global();
    std::lock_guard<std::mutex> hold(global.mutex);
    taken = std::move(global.api);
  }
  if (taken) taken->Shutdown();
  // `taken` may be this object: nothing of it is touched after this line.
}

int32_t QztApiImpl::SetCallback(QztCallback* callback) {
  TAVRIN_LOG(LS_INFO) << kTag << "SetCallback";
  // Stored atomically, so the event threads reading it in the observer methods never see a
  // half-written pointer; with null, each observer method below skips its callback.
  callback_.store(callback, std::memory_order_release);
  return QZT_ERROR_NONE;
}

int32_t QztApiImpl::Connect(const std::string& server, uint16_t port) {
  TAVRIN_LOG(LS_INFO) << kTag << "Connect:" << server << ":" << port;
  {
    // server_ and port_ have their own mutex, separate from the state record's lock.
    std::lock_guard<std::mutex> hold(serverMutex_);
    server_ = server;
    port_ = port;
  }
  // Connected() reads false from here until the conductor reports SERVER_CONNECTED to OnEvent, so
  // login, register and version calls made before then get QZT_ERROR_NOT_CONNECTED.
  state_.Locked([](SdkStateFields& s) { s.connected = false; });
  conductor_->Connect(server, port);
  return QZT_ERROR_NONE;
}

int32_t QztApiImpl::Disconnect() {
  TAVRIN_LOG(LS_INFO) << kTag << "Disconnect";
  conductor_->Disconnect();
  // Cleared after the conductor call without waiting for an event; loggedIn is left as it is here.
  state_.Locked([](SdkStateFields& s) { s.connected = false; });
  return QZT_ERROR_NONE;
}

int32_t QztApiImpl::EnableLog(bool on) {
  TAVRIN_LOG(LS_INFO) << kTag << "EnableLog:" << on;
  logEnabled_.store(on);
  // The conductor is null only before Initialize has made it; the flag is kept for Initialize
  // either way.
  if (conductor_) conductor_->EnableLog(on);
  return QZT_ERROR_NONE;
}

int32_t QztApiImpl::Log(const std::string& text) {
  TAVRIN_LOG(LS_INFO) << kTag << text;
  return QZT_ERROR_NONE;
}

bool QztApiImpl::Connected() {
  return state_.Locked([](SdkStateFields& s) { return s.connected; });
}

bool QztApiImpl::LoggedIn() {
  return state_.Locked([](SdkStateFields& s) { return s.loggedIn; });
}

// Reads the caller id and the login check in one locked step, so the id belongs to the same state
// the check saw. The id is copied even when the check fails.
int32_t QztApiImpl::GuardLogin(std::string* callerId) {
  const bool ok = state_.Locked([&](SdkStateFields& s) {
    if (callerId) *callerId = s.callerId();
    return s.LoginGuard();
  });
  if (ok) return QZT_ERROR_NONE;
  TAVRIN_LOG(LS_WARNING) << kTag << "It't not login !";
  return QZT_ERROR_NOT_LOGIN;
}

// Login is checked first, so a signed-out caller gets QZT_ERROR_NOT_LOGIN, not
// QZT_ERROR_DEV_NOT_FOUND. A cid counts as known only if it is a key of the stored device list,
// which UserLogout empties.
int32_t QztApiImpl::GuardLoginAndDevice(const std::string& cid, std::string* callerId) {
  if (const int32_t code = GuardLogin(callerId); code != QZT_ERROR_NONE) return code;
  const bool known = state_.Locked([&](SdkStateFields& s) { return s.devices.count(cid) != 0; });
  return known ? QZT_ERROR_NONE : QZT_ERROR_DEV_NOT_FOUND;
}

// Both helpers only supply the conductor; the wire message and the result code come from
// SendRequest and SendRequestWritten. SendWritten also passes on the caller's `stop` flag and is
// used by the clearing and deleting requests.
template <class Request>
int32_t QztApiImpl::Send(Request& request, const std::string& callerId, const std::string& party) {
  return SendRequest(*conductor_, request, callerId, party);
}

template <class Request>
int32_t QztApiImpl::SendWritten(Request& request, const std::string& callerId, const std::string& party,
                                const std::atomic<bool>* stop) {
  return SendRequestWritten(*conductor_, request, callerId, party, stop);
}

// Peer and caller id are read in one lock. The peer is currentPeer, which only the cloud road of
// ConnectCamera sets; a LAN live view leaves it at its earlier value.
void QztApiImpl::SendRemoteAudio(bool mike, bool speaker) {
  MsgAudioSetting request;
  request.mike = mike;
  request.speaker = speaker;
  std::string callerId;
  const std::string peer = state_.Locked([&](SdkStateFields& s) {
    callerId = s.callerId();
    return s.currentPeer;
  });
  Send(request, callerId, peer);  // the result is not the caller's concern
}

// ---------------------------------------------------------------- media

int32_t QztApiImpl::SetAudio(bool local, bool mike, bool speaker) {
  // Only the remote change needs a login, since it becomes a server request; local changes go
  // straight to the media agent even when signed out.
  if (!local) {
    if (const int32_t code = GuardLogin(); code != QZT_ERROR_NONE) return code;
  }
  TAVRIN_LOG(LS_INFO) << kTag << "SetAudio local:" << local << ", mike:" << mike << ", speaker:" << speaker;
  if (local) {
    if (media_) {
      media_->EnableMike(mike);
      media_->EnableSpeaker(speaker);
    }
  } else {
    SendRemoteAudio(mike, speaker);
  }
  return QZT_ERROR_NONE;
}

int32_t QztApiImpl::SetRotate(bool local, int32_t degree) {
  TAVRIN_LOG(LS_INFO) << kTag << "SetRotate local:" << local << ",degree:" << degree;
  // A missing media agent is ignored and success is still reported, as in the camera and view
  // calls below.
  if (media_) media_->SetRotate(local, degree);
  return QZT_ERROR_NONE;
}

SnapShot* QztApiImpl::TakeSnapShot(bool local) {
  TAVRIN_LOG(LS_INFO) << kTag << "TakeSnapShot local:" << local;
  // Null when there is no media agent; otherwise the agent's result is passed on as is.
  return media_ ? media_->TakeSnapShot(local) : nullptr;
}

int32_t QztApiImpl::StartCamera(bool front) {
  TAVRIN_LOG(LS_INFO) << kTag << "StartCamera, front:" << front;
  if (media_) media_->StartCamera(front);
  return QZT_ERROR_NONE;
}

int32_t QztApiImpl::StopCamera() {
  TAVRIN_LOG(LS_INFO) << kTag << "StopCamera";
  if (media_) media_->StopCamera();
  return QZT_ERROR_NONE;
}

int32_t QztApiImpl::StartRenderLocalView(RenderHandle target) {
  TAVRIN_LOG(LS_INFO) << kTag << "StartRenderLocalView";
  if (media_) media_->StartRenderLocalView(target);
  return QZT_ERROR_NONE;
}

int32_t QztApiImpl::StopRenderLocalView() {
  TAVRIN_LOG(LS_INFO) << kTag << "StopRenderLocalView";
  if (media_) media_->StopRenderLocalView();
  return QZT_ERROR_NONE;
}

int32_t QztApiImpl::StartRenderRemoteView(int32_t callId, RenderHandle target) {
  TAVRIN_LOG(LS_INFO) << kTag << "StartRenderRemoteView, callid:" << callId;
  // The call id becomes unsigned for the media agent, so -1 would arrive as 4294967295.
  if (media_) media_->StartRenderRemoteView(static_cast<uint32_t>(callId), target);
  return QZT_ERROR_NONE;
}

int32_t QztApiImpl::StopRenderRemoteView(int32_t callId) {
  TAVRIN_LOG(LS_INFO) << kTag << "StopRenderRemoteView, callid:" << callId;
  if (media_) media_->StopRenderRemoteView(static_cast<uint32_t>(callId));
  return QZT_ERROR_NONE;
}

// Recording belongs to the camera role's history interface, which the
// client role does not have: refused without effect.
int32_t QztApiImpl::StartRecord(const std::string& dir, int32_t seconds) {
  // Durations under one second, zero and negatives included, become 3600: 0 records for 3600
  // seconds, 30 for 30. The same rule is applied again in the StartRecord call below.
  TAVRIN_LOG(LS_INFO) << kTag << "StartRecord file:" << dir << ", duration:" << (seconds < 1 ? 3600 : seconds);
  MediaHistory* history = CameraHistory();
  // Refused before the folder is touched, so an unsupported call changes nothing.
  if (history == nullptr) return QZT_ERROR_NOT_SUPPORTED;
  // The folder recorded into is the one the history requests list and play:
  // the entry object offers no other way to name it.
  history->SetVideoDir(dir);
  history->StartRecord(dir, seconds < 1 ? 3600 : seconds);
  return QZT_ERROR_NONE;
}

MediaHistory* QztApiImpl::CameraHistory() {
  // Null unless mode_ is ROLE_CAMERA, a media agent exists and it reports a history interface;
  // each recording method logs a warning through here in that case.
  MediaHistory* history = mode_ == ROLE_CAMERA && media_ != nullptr ? media_->GetHistory() : nullptr;
  if (history == nullptr) TAVRIN_LOG(LS_WARNING) << kTag << "recording needs the camera role";
  return history;
}

int32_t QztApiImpl::StopRecord() {
  TAVRIN_LOG(LS_INFO) << kTag << "StopRecord";
  MediaHistory* history = CameraHistory();
  if (history == nullptr) return QZT_ERROR_NOT_SUPPORTED;
  history->StopRecord();
  return QZT_ERROR_NONE;
}

bool QztApiImpl::IsRecording() {
  TAVRIN_LOG(LS_INFO) << kTag << "IsRecording";
  MediaHistory* history = CameraHistory();
  // Reports false rather than an error when recording is not supported.
  return history != nullptr && history->IsRecording();
}

int32_t QztApiImpl::StartSendMedia(const std::string& ip, int32_t port) {
  TAVRIN_LOG(LS_INFO) << kTag << "StartSendMedia ip:" << ip << ",port:" << port;
  // The port is narrowed to 16 bits with no range check: 70000 becomes 4464.
  conductor_->StartFactoryMediaSend(ip, static_cast<uint16_t>(port));
  return QZT_ERROR_NONE;
}

int32_t QztApiImpl::StopSendMedia() {
  TAVRIN_LOG(LS_INFO) << kTag << "StopSendMedia ";
  conductor_->StopFactoryMediaSend();
  return QZT_ERROR_NONE;
}

int32_t QztApiImpl::StartRecvMedia(const std::string& peer, uint16_t port) {
  TAVRIN_LOG(LS_INFO) << kTag << "StartRecvMedia port:" << port;
  // The LAN worker has an address only for a device it has heard from; an empty string means none.
  const std::string deviceIp = factoryWorker_->DeviceIp(peer);
  // Media is taken only from the device's LAN address: without one nothing
  // would ever be taken.
  if (deviceIp.empty()) {
    TAVRIN_LOG(LS_WARNING) << kTag << "StartRecvMedia: " << peer << " not heard on the LAN";
    return QZT_ERROR_NOT_IN_LAN;
  }
  conductor_->StartFactoryMediaRecv(peer, deviceIp, port);
  return QZT_ERROR_NONE;
}

int32_t QztApiImpl::StopRecvMedia(const std::string& peer) {
  TAVRIN_LOG(LS_INFO) << kTag << "StopRecvMedia " << peer;
  conductor_->StopFactoryMediaRecv(peer);
  return QZT_ERROR_NONE;
}

int32_t QztApiImpl::SendLocalMessage(const std::string& ip, uint16_t port, const std::string& data) {
  TAVRIN_LOG(LS_INFO) << kTag << "SendLocalMessage ";
  // The address is built from `ip` and `port` as given, and success is reported whatever the send
  // does.
  factoryWorker_->SendFactoryMsg(rtc::SocketAddress(ip, port), data);
  return QZT_ERROR_NONE;
}

// ---------------------------------------------------------------- HTTP

int32_t QztApiImpl::HttpGet(const std::string& host, uint16_t port, const std::string& path) {
  TAVRIN_LOG(LS_INFO) << kTag << "HttpGet host:" << host << ", port:" << port << ", reqPath:" << RedactFields(path);
  // The tool set's return value is passed through unchanged, unlike HttpListen and StopHttpServer,
  // which map any non-zero result to QZT_ERROR_INTERNAL.
  return tools_->HttpGet(host, port, path);
}

int32_t QztApiImpl::HttpPostFile(const std::string& host, uint16_t port, const std::string& path,
                                 const std::string& filePath) {
  TAVRIN_LOG(LS_INFO) << kTag << "HttpPostFile host:" << host << ", port:" << port
                      << ", reqPath:" << RedactFields(path) << ", filePath:" << filePath;
  return tools_->HttpPostFile(host, port, path, filePath);
}

int32_t QztApiImpl::HttpListen(const std::string& documentRoot, uint16_t port) {
  TAVRIN_LOG(LS_INFO) << kTag << "HttpListen documentRoot:" << documentRoot << ", port:" << port;
  return tools_->StartHttpServer(documentRoot, port) == 0 ? QZT_ERROR_NONE : QZT_ERROR_INTERNAL;
}

int32_t QztApiImpl::StopHttpServer() {
  TAVRIN_LOG(LS_INFO) << kTag << "StopHttpServer";
  return tools_->StopHttpServer() == 0 ? QZT_ERROR_NONE : QZT_ERROR_INTERNAL;
}

// Ignores both arguments and always returns 1.
int32_t QztApiImpl::Reserved(int32_t, int32_t) { return 1; }

// ---------------------------------------------------------------- account

int32_t QztApiImpl::SendLogin(int32_t id, const LoginInfo& info) {
  const std::string digest = Md5Hex(info.password);  // hashed once; never logged
  // Only kMsgUserRegister selects the register request; any other id builds a login request from
  // the same digest.
  MsgLoginReq request = id == kMsgUserRegister ? MakeUserRegisterReq(info, digest) : MakeUserLoginReq(info, digest);
  return Send(request);
}

// Needs only a connection; no login check is made.
int32_t QztApiImpl::UserRegister(const LoginInfo& info) {
  if (!Connected()) return QZT_ERROR_NOT_CONNECTED;
  TAVRIN_LOG(LS_INFO) << kTag << "UserRegister:" << info.user;
  return SendLogin(kMsgUserRegister, info);
}

// The connection is checked before the login state, so a disconnected client gets
// QZT_ERROR_NOT_CONNECTED even if still marked logged in. This only sends; the end-to-end test
// sees the answer as OnLoginResult.
int32_t QztApiImpl::UserLogin(const LoginInfo& info) {
  if (!Connected()) return QZT_ERROR_NOT_CONNECTED;
  if (LoggedIn()) return QZT_ERROR_ALREADY_LOGIN;
  TAVRIN_LOG(LS_INFO) << kTag << "UserLogin user:" << info.user;
  return SendLogin(kMsgUserLogin, info);
}

int32_t QztApiImpl::UserLoginV2(const LoginInfoV2& info) {
  if (!Connected()) return QZT_ERROR_NOT_CONNECTED;
  if (LoggedIn()) return QZT_ERROR_ALREADY_LOGIN;
  TAVRIN_LOG(LS_INFO) << kTag << "UserLogin user:" << info.text9;
  MsgLoginV2Req request = MakeLoginV2Req(info);
  return Send(request);
}

int32_t QztApiImpl::UserLogout() {
  std::string callerId;
  if (const int32_t code = GuardLogin(&callerId); code != QZT_ERROR_NONE) return code;
  TAVRIN_LOG(LS_INFO) << kTag << "UserLogout";
  MsgHeader request(kMsgUserLogout);
  const int32_t code = Send(request, callerId);
  // Local state is cleared only after the logout request went out; a failed send returns its code
  // and leaves the user logged in with the device list intact.
  if (code != QZT_ERROR_NONE) return code;
  state_.Locked([](SdkStateFields& s) {
    s.loggedIn = false;
    s.loginAnswer = MsgLoginRsp();
    s.account = AccountInfo();
    s.devices.clear();
    s.deviceGroups.clear();
  });
  return QZT_ERROR_NONE;
}

int32_t QztApiImpl::GetAccount() {
  std::string callerId;
  if (const int32_t code = GuardLogin(&callerId); code != QZT_ERROR_NONE) return code;
  TAVRIN_LOG(LS_INFO) << kTag << "GetAccount";
  MsgHeader request(kMsgGetAccount);
  return Send(request, callerId);
}

// The login check comes before the null check on `out`, so a signed-out caller gets
// QZT_ERROR_NOT_LOGIN even with a null `out`. The record is copied under the lock, so later list
// updates do not change the copy.
int32_t QztApiImpl::GetDevByCid(const std::string& cid, DeviceInfo* out) {
  if (const int32_t code = GuardLogin(); code != QZT_ERROR_NONE) return code;
  TAVRIN_LOG(LS_INFO) << kTag << "GetDevByCid";
  if (out == nullptr) {
    TAVRIN_LOG(LS_WARNING) << kTag << "GetDevByCid: no output record";
    return QZT_ERROR_INVALID_ARGUMENT;
  }
  return state_.Locked([&](SdkStateFields& s) {
    auto it = s.devices.find(cid);
    if (it == s.devices.end()) return QZT_ERROR_DEV_NOT_FOUND;
    *out = it->second;
    return QZT_ERROR_NONE;
  });
}

// Sent with no connection or login check.
int32_t QztApiImpl::RefreshDevList() {
  TAVRIN_LOG(LS_INFO) << kTag << "RefreshDevList";
  MsgHeader request(kMsgRefreshDevList);
  return Send(request);
}

// Built and sent with no connection or login check, unlike UserLogin.
int32_t QztApiImpl::LoginWithSession(const std::string& firstText, int32_t number, const std::string& text1,
                                     const std::string& version, const std::string& text2) {
  TAVRIN_LOG(LS_INFO) << kTag << "LoginWithSession";
  MsgLoginReq request = MakeLoginWithSessionReq(firstText, number, text1, version, text2);
  return Send(request);
}

// ---------------------------------------------------------------- calls

int32_t QztApiImpl::ConnectCamera(const std::string& cid, bool realtime) {
  TAVRIN_LOG(LS_INFO) << kTag << "ConnectCamera cid:" << cid << ", realtime:" << realtime;
  PeerConfig config;
  // Type, caller id and relay mask are read in one lock, so they all come from the same device
  // list.
  const bool known = state_.Locked([&](SdkStateFields& s) {
    auto it = s.devices.find(cid);
    if (it == s.devices.end()) return false;
    const int32_t type = it->second.type;
    config.os = CallOsForDeviceType(type);
    // Only device types 2, 3 and 4 are called with fastp2p; for example, type 1 or 5 is not.
    config.fastp2p = type == 2 || type == 3 || type == 4;
    config.caller = s.callerId();
    // A cid with no stored relay mask keeps the PeerConfig default.
    if (auto masks = s.relayMasks.find(cid); masks != s.relayMasks.end()) config.relayMask = masks->second;
    return true;
  });
  if (!known) return QZT_ERROR_DEV_NOT_FOUND;
  // A real-time view of a device heard on the LAN bypasses the cloud: no peer call is made and
  // currentPeer is not changed. Playback (`realtime` false) always takes the cloud road, even for
  // a LAN device.
  if (realtime && factoryWorker_->IsLanOnline(cid)) {
    StartLanPlay(cid);
    return QZT_ERROR_NONE;
  }
  // The cloud road is always relayed, and history is requested exactly when the view is not real
  // time.
  config.callee = cid;
  config.relay = true;
  config.history = !realtime;
  conductor_->ConnectToPeer(config);
  // Set only after the call was handed to the conductor; SendRemoteAudio then addresses this peer.
  state_.Locked([&](SdkStateFields& s) { s.currentPeer = cid; });
  return QZT_ERROR_NONE;
}

// Opens a receive connection for the device's LAN address and then asks the device to stream to
// it.
void QztApiImpl::StartLanPlay(const std::string& cid) {
  uint32_t random = 0;
  while (random == 0) random = rtc::CreateRandomUint32();
  // random % 1000 lies in 0..999, so the drawn port is 1025..2024. For example, 123456 gives 456 +
  // 1025 = 1481.
  const auto drawn = static_cast<uint16_t>(random % 1000 + 1025);
  conductor_->StartFactoryMediaRecv(cid, factoryWorker_->DeviceIp(cid), drawn);
  // The device must send to the port the receive connection really bound,
  // which may differ from the one drawn when that one was taken.
  const uint16_t bound = conductor_->GetLocalPort(cid);
  // Zero means no receive port was bound. The device is then not asked to play, and ConnectCamera
  // has already returned success.
  if (bound == 0) {
    TAVRIN_LOG(LS_ERROR) << kTag << "LAN play for " << cid << ": no receive port";
    return;
  }
  factoryWorker_->SendFPlay(cid, bound);
}

int32_t QztApiImpl::AnswerCall(const std::string& from) {
  TAVRIN_LOG(LS_INFO) << kTag << "AnswerCall from:" << from;
  conductor_->AnswerCall(from);
  return QZT_ERROR_NONE;
}

bool QztApiImpl::IsInCall() {
  TAVRIN_LOG(LS_INFO) << kTag << "IsInCall";
  return conductor_->IsInCall();
}

// The f_play stop goes to the LAN worker and the peer disconnect to the conductor on every call,
// whichever road the view took.
int32_t QztApiImpl::DisconnectCamera(const std::string& cid) {
  TAVRIN_LOG(LS_INFO) << kTag << "DisconnectCamera";
  factoryWorker_->SendFPlayStop(cid);
  conductor_->DisconnectPeer(cid);
  return QZT_ERROR_NONE;
}

int32_t QztApiImpl::CameraLogin(const CameraLoginInfo& info) {
  // Only a connection is needed, with no login check, unlike the account and device requests.
  if (!Connected()) return QZT_ERROR_NOT_CONNECTED;
  TAVRIN_LOG(LS_INFO) << kTag << "CameraLogin cid:" << info.cid;
  MsgCameraLoginReq request = MakeCameraLoginReq(info);
  // The server registers the camera under its cid and no answer names it
  // otherwise: the cid is the caller id of its call messages.
  if (mode_ == ROLE_CAMERA) conductor_->SetLocalID(info.cid, info.cid);
  return Send(request);
}

int32_t QztApiImpl::CheckVersion(const std::string& version, const std::string& text) {
  if (!Connected()) return QZT_ERROR_NOT_CONNECTED;
  TAVRIN_LOG(LS_INFO) << kTag << "CheckVersion";
  MsgCheckVersionReq request = MakeCheckVersionReq(version, text);
  return Send(request);
}

// ---------------------------------------------------------------- devices

int32_t QztApiImpl::BindDev(const std::string& cid, bool force, const std::string& timezone,
                            const std::string& alias, const std::string& mac) {
  std::string callerId;
  // Only login is checked: unlike UnbindDev, the cid need not be in the device list.
  if (const int32_t code = GuardLogin(&callerId); code != QZT_ERROR_NONE) return code;
  TAVRIN_LOG(LS_INFO) << kTag << "BindDev:" << cid << ", force:" << force << ", timezone:" << timezone
                      << ", alias:" << alias << ", mac:" << mac;
  MsgBindDevReq request;
  request.cid = cid;
  request.force = force ? 1 : 0;
  request.timezone = timezone;
  request.alias = alias;
  request.mac = mac;
  return Send(request, callerId, cid);
}

int32_t QztApiImpl::UnbindDev(const std::string& cid) {
  std::string callerId;
  if (const int32_t code = GuardLoginAndDevice(cid, &callerId); code != QZT_ERROR_NONE) return code;
  TAVRIN_LOG(LS_INFO) << kTag << "UnbindDev:" << cid;
  MsgCidReq request(kMsgUnbindDev);
  request.cid = cid;
  return Send(request, callerId, cid);
}

int32_t QztApiImpl::SetCamera(const CameraSettings& settings) {
  std::string callerId;
  if (const int32_t code = GuardLoginAndDevice(settings.cid, &callerId); code != QZT_ERROR_NONE) return code;
  TAVRIN_LOG(LS_INFO) << kTag << "SetCamera:" << settings.cid;
  MsgSetCameraReq request = MakeSetCameraReq(settings);
  return Send(request, callerId, settings.cid);
}

int32_t QztApiImpl::SetDoorSensor(const DoorSensorSettings& settings) {
  std::string callerId;
  if (const int32_t code = GuardLoginAndDevice(settings.cid, &callerId); code != QZT_ERROR_NONE) return code;
  TAVRIN_LOG(LS_INFO) << kTag << "SetDoorSensor:" << settings.cid;
  // Only the enabled flag goes into the request; the cid travels only as the party argument.
  MsgInt request(kMsgSetDoorSensor);
  request.value = settings.enabled ? 1 : 0;
  return Send(request, callerId, settings.cid);
}

int32_t QztApiImpl::GetCameraSettings(const std::string& cid) {
  std::string callerId;
  if (const int32_t code = GuardLoginAndDevice(cid, &callerId); code != QZT_ERROR_NONE) return code;
  TAVRIN_LOG(LS_INFO) << kTag << "GetCameraSettings:" << cid;
  MsgCidReq request(kMsgGetCameraSettings);
  request.cid = cid;
  return Send(request, callerId, cid);
}

int32_t QztApiImpl::GetCameraSettingsV2(const std::string& cid) {
  std::string callerId;
  if (const int32_t code = GuardLoginAndDevice(cid, &callerId); code != QZT_ERROR_NONE) return code;
  TAVRIN_LOG(LS_INFO) << kTag << "GetCameraSettings:" << cid;
  // Unlike GetCameraSettings, the request has no cid field; the cid goes only as the party.
  MsgHeader request(kMsgGetCameraSettingsV2);
  return Send(request, callerId, cid);
}

int32_t QztApiImpl::GetDoorSensorSettings(const std::string& cid) {
  std::string callerId;
  if (const int32_t code = GuardLoginAndDevice(cid, &callerId); code != QZT_ERROR_NONE) return code;
  TAVRIN_LOG(LS_INFO) << kTag << "GetDoorSensorSettings:" << cid;
  MsgCidReq request(kMsgGetDoorSensorSettings);
  request.cid = cid;
  return Send(request, callerId, cid);
}

int32_t QztApiImpl::FomartCameraSdcard(const std::string& cid) {
  std::string callerId;
  if (const int32_t code = GuardLoginAndDevice(cid, &callerId); code != QZT_ERROR_NONE) return code;
  TAVRIN_LOG(LS_INFO) << kTag << "FomartCameraSdcard:" << cid;
  MsgHeader request(kMsgFormatSdcard);
  return Send(request, callerId, cid);
}

int32_t QztApiImpl::GetVideoList(const std::string& cid) {
  std::string callerId;
  if (const int32_t code = GuardLoginAndDevice(cid, &callerId); code != QZT_ERROR_NONE) return code;
  TAVRIN_LOG(LS_INFO) << kTag << "GetVideoList:" << cid;
  MsgHeader request(kMsgGetVideoList);
  return Send(request, callerId, cid);
}

int32_t QztApiImpl::PlayVideoByTime(const std::string& cid, int64_t time) {
  std::string callerId;
  if (const int32_t code = GuardLoginAndDevice(cid, &callerId); code != QZT_ERROR_NONE) return code;
  TAVRIN_LOG(LS_INFO) << kTag << "PlayVideoByTime:" << time;
  MsgTimeReq request(kMsgPlayVideoByTime);
  request.time = time;
  return Send(request, callerId, cid);
}

// Local and remote audio are set together. The remote part is sent here without the login check
// that SetAudio makes when `local` is false.
int32_t QztApiImpl::ClientSetAudio(bool localMike, bool localSpeaker, bool remoteMike, bool remoteSpeaker) {
  TAVRIN_LOG(LS_INFO) << kTag << "ClientSetAudio local: " << "mike:" << localMike << ", speaker:" << localSpeaker;
  TAVRIN_LOG(LS_INFO) << kTag << "ClientSetAudio remote: " << "mike:" << remoteMike << ", speaker:" << remoteSpeaker;
  if (media_) {
    media_->EnableMike(localMike);
    media_->EnableSpeaker(localSpeaker);
  }
  SendRemoteAudio(remoteMike, remoteSpeaker);
  return QZT_ERROR_NONE;
}

// ---------------------------------------------------------------- messages

int32_t QztApiImpl::GetMsgsByTime(const std::string& cid, int64_t time) {
  // Message requests check only login, not whether the cid is in the device list.
  std::string callerId;
  if (const int32_t code = GuardLogin(&callerId); code != QZT_ERROR_NONE) return code;
  TAVRIN_LOG(LS_INFO) << kTag << "GetMsgsByTime :" << "cid : " << cid << " time : " << time;
  MsgCidTimeReq request;
  request.cid = cid;
  request.time = time;
  return Send(request, callerId, cid);
}

int32_t QztApiImpl::GetMsgContents() {
  std::string callerId;
  if (const int32_t code = GuardLogin(&callerId); code != QZT_ERROR_NONE) return code;
  TAVRIN_LOG(LS_INFO) << kTag << "GetMsgContents";
  MsgHeader request(kMsgGetMsgContents);
  return Send(request, callerId);
}

int32_t QztApiImpl::GetSysMsgs() {
  std::string callerId;
  if (const int32_t code = GuardLogin(&callerId); code != QZT_ERROR_NONE) return code;
  TAVRIN_LOG(LS_INFO) << kTag << "GetSysMsgs:";
  MsgHeader request(kMsgGetSysMsgs);
  return Send(request, callerId);
}

int32_t QztApiImpl::IgnoreMsg() {
  std::string callerId;
  if (const int32_t code = GuardLogin(&callerId); code != QZT_ERROR_NONE) return code;
  TAVRIN_LOG(LS_INFO) << kTag << "IgnoreMsg";
  MsgHeader request(kMsgIgnoreMsg);
  return Send(request, callerId);
}

int32_t QztApiImpl::ClearMsgByCid(const std::string& cid, const std::atomic<bool>* stop) {
  std::string callerId;
  if (const int32_t code = GuardLogin(&callerId); code != QZT_ERROR_NONE) return code;
  TAVRIN_LOG(LS_INFO) << kTag << "ClearMsgByCid : " << cid;
  MsgCidReq request(kMsgClearMsgByCid);
  request.cid = cid;
  return SendWritten(request, callerId, cid, stop);
}

int32_t QztApiImpl::DelMsgByCid(DelMsgInfo info, const std::atomic<bool>* stop) {
  std::string callerId;
  if (const int32_t code = GuardLogin(&callerId); code != QZT_ERROR_NONE) return code;
  TAVRIN_LOG(LS_INFO) << kTag << "DelMsgByCid : " << info.cid << " | del ? " << info.deleteFlag;
  MsgDelMsgReq request = MakeDelMsgReq(info);
  return SendWritten(request, callerId, info.cid, stop);
}

int32_t QztApiImpl::GetDoorBellCallerListByTime(const std::string& cid, int64_t first, int64_t second) {
  std::string callerId;
  if (const int32_t code = GuardLogin(&callerId); code != QZT_ERROR_NONE) return code;
  TAVRIN_LOG(LS_INFO) << kTag << "GetDoorBellCallerListByTime : " << cid;
  // The cid is not put into the request; it goes only as the party, with `first` as begin and
  // `second` as end.
  MsgTimeRangeReq request;
  request.begin = first;
  request.end = second;
  return Send(request, callerId, cid);
}

int32_t QztApiImpl::DelDoorBellCallerByTime(const std::string& cid, int64_t time, const std::atomic<bool>* stop) {
  std::string callerId;
  if (const int32_t code = GuardLogin(&callerId); code != QZT_ERROR_NONE) return code;
  TAVRIN_LOG(LS_INFO) << kTag << "DelDoorBellCallerByTime";
  MsgTimeReq request(kMsgDelDoorBellCaller);
  request.time = time;
  return SendWritten(request, callerId, cid, stop);
}

std::string QztApiImpl::GetSdkVersion() {
  TAVRIN_LOG(LS_INFO) << kTag << "sdk_version :" << kSdkVersion;
  return kSdkVersion;
}

int32_t QztApiImpl::GetRegisterCode(RegisterCodeInfo info) {
  TAVRIN_LOG(LS_INFO) << kTag << "get register code!";
  // Needs a connection but no login.
  if (!Connected()) {
    TAVRIN_LOG(LS_WARNING) << kTag << "It's not connect !";
    return QZT_ERROR_NOT_CONNECTED;
  }
  MsgRegisterCodeReq request = MakeRegisterCodeReq(info);
  return Send(request);
}

// Sent with no connection or login check.
int32_t QztApiImpl::RobotSendMsg(RobotMsg msg) {
  TAVRIN_LOG(LS_INFO) << kTag << "Robot send msg ,sn: " << msg.sn;
  MsgRobot request = MakeRobotMsg(msg);
  return Send(request);
}

// ---------------------------------------------------------------- LAN files

int32_t QztApiImpl::SendFileTrans(const char* name, const std::string& cid, int64_t first, int64_t second) {
  // Each LAN file request needs the device to have been heard on the LAN; otherwise nothing is
  // sent.
  if (!factoryWorker_->IsLanOnline(cid)) return QZT_ERROR_NOT_IN_LAN;
  FileTransReqMsg msg(name);
  msg.cid = cid;
  // Each int64 keeps only its low 32 bits: -1 becomes 4294967295 and 4294967297 becomes 1.
  msg.first = static_cast<uint32_t>(static_cast<uint64_t>(first));
  msg.second = static_cast<uint32_t>(static_cast<uint64_t>(second));
  // The destination is a default-made address; the device is named by the cid packed into the
  // message.
  factoryWorker_->SendFactoryMsg(rtc::SocketAddress(), PackLocalMsg(msg));
  return QZT_ERROR_NONE;
}

// The three file requests differ only in the message name handed to SendFileTrans.
int32_t QztApiImpl::FileTransReq(const std::string& cid, int64_t first, int64_t second) {
  return SendFileTrans(kFileTransReq, cid, first, second);
}

int32_t QztApiImpl::RetransFileReq(const std::string& cid, int64_t first, int64_t second) {
  return SendFileTrans(kRetransFileReq, cid, first, second);
}

int32_t QztApiImpl::RefuseFilesTransReq(const std::string& cid, int64_t first, int64_t second) {
  return SendFileTrans(kRefuseFilesTransReq, cid, first, second);
}

int32_t QztApiImpl::FileTransStopReq(const std::string& cid) {
  if (!factoryWorker_->IsLanOnline(cid)) return QZT_ERROR_NOT_IN_LAN;
  LocalMsgHeader msg(kFileTransStopReq);
  msg.cid = cid;
  factoryWorker_->SendFactoryMsg(rtc::SocketAddress(), PackLocalMsg(msg));
  return QZT_ERROR_NONE;
}

// Asks the LAN worker on every call and caches nothing here, which is why the end-to-end test
// polls it until the device has been heard.
bool QztApiImpl::IsLanOnline(const std::string& cid) { return factoryWorker_->IsLanOnline(cid); }

// ---------------------------------------------------------------- observers

void QztApiImpl::OnEvent(void*, int event, std::unique_ptr<std::string> data) {
  // Read once, so every branch of this event uses the same callback even if SetCallback changes it
  // meanwhile; with null, state still updates but no callback runs.
  QztCallback* cb = callback();
  // A null payload counts as empty text.
  const std::string text = data ? *data : std::string();
  switch (event) {
    // Failing to resolve, failing to connect and losing the server all clear both flags and report
    // a single OnServerDisconnected.
    case SERVER_RESOLVE_FAILED:
    case SERVER_CONNECT_FAILED:
    case SERVER_DISCONNECTED:
      state_.Locked([](SdkStateFields& s) {
        s.loggedIn = false;
        s.connected = false;
      });
      if (cb) cb->OnServerDisconnected();
      break;
    case SERVER_CONNECTED:
      // A fresh connection also clears loggedIn, so UserLogin is accepted again after every
      // reconnect.
      state_.Locked([](SdkStateFields& s) {
        s.loggedIn = false;
        s.connected = true;
      });
      if (cb) cb->OnServerConnected();
      break;
    case RECV_CALL:
      if (cb) cb->OnRecvCall(text);
      break;
    case RECV_DISCONN:
    case TRANSPORT_FAILED: {
      // The text is "peer,code"; for example, "100,3" gives peer 100 and code 3. Any other number
      // of parts is logged and dropped, and atoi turns a non-numeric code into 0.
      const std::vector<std::string> parts = SplitString(text, ',');
      if (parts.size() != 2) {
        TAVRIN_LOG(LS_ERROR) << kTag << (event == RECV_DISCONN ? "RECV_DISCONN" : "TRANSPORT_FAILED")
                             << " malformed:" << text;
        break;
      }
      PeerCode peer{parts[0], std::atoi(parts[1].c_str())};
      if (event == RECV_DISCONN) {
        TAVRIN_LOG(LS_ERROR) << kTag << "RECV_DISCONN: " << peer.peer << " ,code :" << peer.code;
        if (cb) cb->OnRecvDisconnect(std::move(peer));
      } else if (cb) {
        cb->OnTransportFailed(std::move(peer));
      }
      break;
    }
    case NOTIFY_RESOLUTION: {
      // The text is "peer,width,height"; for example, "100,160,120" gives a 160 by 120 picture for
      // peer 100. Anything other than three parts is dropped.
      const std::vector<std::string> parts = SplitString(text, ',');
      if (parts.size() != 3) {
        TAVRIN_LOG(LS_ERROR) << kTag << "invalid resolution:" << text;
        break;
      }
      PeerResolution resolution{parts[0], std::atoi(parts[1].c_str()), std::atoi(parts[2].c_str())};
      TAVRIN_LOG(LS_INFO) << kTag << "peer:" << resolution.peer << " width:" << resolution.width
                          << " height:" << resolution.height;
      if (cb) cb->OnNotifyResolution(std::move(resolution));
      break;
    }
    case TRANSPORT_READY:
      // The payload is ignored; the callback always gets the fixed kTransportReadyCode, which the
      // end-to-end test checks.
      if (cb) cb->OnTransportReady(kTransportReadyCode);
      break;
    default:
      TAVRIN_LOG(LS_WARNING) << kTag << "msg_id:" << event << " not handled";
      break;
  }
}

void QztApiImpl::OnNotifyRtcp(void*, RtcpStats stats) {
  // The stats are passed on as received, and only when a callback is set.
  if (QztCallback* cb = callback()) cb->OnNotifyRtcp(stats);
}

void QztApiImpl::OnMessage(void*, const msgpack::object& message) {
  MsgHeader header;
  // A header that does not unpack is logged and the message dropped before the dispatcher sees it.
  try {
    header = UnpackMsgHeader(message);
  } catch (const msgpack::type_error& e) {
    TAVRIN_LOG(LS_ERROR) << kTag << "bad header: " << e.what();
    return;
  }
  // The dispatcher returns false for messages it does not handle; these are only logged, at info
  // level.
  if (!dispatcher_->OnServerMessage(header, message)) {
    TAVRIN_LOG(LS_INFO) << kTag << "not handled:" << SignalObjectText(message);
  }
}

void QztApiImpl::OnHttpDone(int status, int requestId, const std::string& body) {
  // Status, request id and body reach the callback together in one HttpResult.
  TAVRIN_LOG(LS_INFO) << kTag << "OnHttpDone:" << requestId;
  if (QztCallback* cb = callback()) cb->OnHttpDone(HttpResult{status, requestId, body});
}

void QztApiImpl::OnLocalMessage(const rtc::SocketAddress& from, const std::string& packed) {
  // The sender's address reaches the callback as IP text and port, with the packed bytes
  // unchanged.
  if (QztCallback* cb = callback()) cb->OnLocalMessage(from.ipaddr().ToString(), from.port(), packed);
}

}  // namespace tavrin
