/*
 * Drives QztApi through sign-in and live view by issuing each call and then blocking until the
 * SDK's callbacks, which run on SDK threads, change counters under eventLock_ and notify
 * eventChanged_. Each wait takes a snapshot of a counter before its call and waits for the counter
 * to grow, so an event left from an earlier attempt cannot satisfy a later wait. Failures go
 * through Fail, which fills the optional error text and returns false.
 */
#include "demo/live_view_session.h"

#include <chrono>

namespace tavrin {
namespace {

// Upper bound for each single wait: 15 s.
constexpr int kWaitMs = 15000;
constexpr char kVersion[] = "1.4.0.7";

bool Fail(std::string* error, const std::string& text) {
  if (error != nullptr) *error = text;
  return false;
}

}  // namespace

LiveViewSession::LiveViewSession(const std::string& workDir, const SdkSettings& settings)
    : api_(CreateQztApi(true, workDir, settings)) {
  // Registered right after creation, so the events that Connect triggers already reach the
  // counters.
  api_->SetCallback(this);
}

LiveViewSession::~LiveViewSession() { api_->Release(); }

// The predicate is re-checked under the lock on every wake-up. The result is false only when the
// time runs out with done still false.
bool LiveViewSession::WaitFor(const std::function<bool()>& done, int ms) {
  std::unique_lock<std::mutex> lock(eventLock_);
  return eventChanged_.wait_for(lock, std::chrono::milliseconds(ms), done);
}

bool LiveViewSession::SignIn(const std::string& host, uint16_t port, const std::string& user,
                             const std::string& password, std::string* error) {
  // Snapshot taken before Connect. A connect event that had already been counted cannot end the
  // wait below.
  const int before = Read([&] { return connected_; });
  api_->Connect(host, port);
  // The wait ends on a new connect or on any disconnect counted so far. Afterwards, connected_
  // still equal to before means the disconnect came first.
  if (!WaitFor([&] { return connected_ > before || disconnected_ > 0; }, kWaitMs) ||
      Read([&] { return connected_ == before; }))
    return Fail(error, "the server did not answer");
  api_->CheckVersion(kVersion, "");
  LoginInfo info;
  info.user = user;
  info.password = password;
  info.version = kVersion;
  if (const int32_t code = api_->UserLogin(info); code != 0)
    return Fail(error, "login not sent, code " + std::to_string(code));
  // loginCode_ starts at -1, so any value of 0 or more means an answer has arrived.
  if (!WaitFor([&] { return loginCode_ >= 0; }, kWaitMs)) return Fail(error, "no login answer");
  if (const int code = Read([&] { return loginCode_; }); code != 0)
    return Fail(error, "login refused, code " + std::to_string(code));
  // devices_ stays -1 until the first device list is reported.
  if (!WaitFor([&] { return devices_ >= 0; }, kWaitMs)) return Fail(error, "no device list");
  return true;
}

bool LiveViewSession::Open(const std::string& cid, bool lan, std::string* error, bool realtime) {
  const int before = Read([&] { return ready_; });
  const int failedBefore = Read([&] { return failed_; });
  if (const int32_t code = api_->ConnectCamera(cid, realtime); code != 0)
    return Fail(error, "ConnectCamera refused, code " + std::to_string(code));
  if (!lan) {
    // Only the peer-to-peer road waits for the transport. With lan set, rendering starts straight
    // after ConnectCamera.
    if (!WaitFor([&] { return ready_ > before || failed_ > failedBefore; }, kWaitMs)) return Fail(error, "no transport");
    if (Read([&] { return ready_ == before; })) return Fail(error, "transport failed");
  }
  api_->StartRenderRemoteView(1, &target_);
  return true;
}

void LiveViewSession::Close(const std::string& cid) {
  // Undoes Open in reverse order: rendering on channel 1 stops first, then the camera is
  // disconnected.
  api_->StopRenderRemoteView(1);
  api_->DisconnectCamera(cid);
}

void LiveViewSession::OnServerConnected() {
  std::lock_guard<std::mutex> hold(eventLock_);
  ++connected_;
  eventChanged_.notify_all();
}
void LiveViewSession::OnServerDisconnected() {
  std::lock_guard<std::mutex> hold(eventLock_);
  ++disconnected_;
  eventChanged_.notify_all();
}
void LiveViewSession::OnLoginResult(int32_t code, const std::string&) {
  std::lock_guard<std::mutex> hold(eventLock_);
  loginCode_ = code;
  eventChanged_.notify_all();
}
// Only the device count is kept. deviceLists_ counts every report, so WaitDeviceLists can wait for
// the n-th one.
void LiveViewSession::OnReprotQztDevices(std::map<std::string, DeviceInfo> devices, std::list<DevListEntry>) {
  std::lock_guard<std::mutex> hold(eventLock_);
  devices_ = static_cast<int>(devices.size());
  ++deviceLists_;
  eventChanged_.notify_all();
}
void LiveViewSession::OnTransportReady(int32_t) {
  std::lock_guard<std::mutex> hold(eventLock_);
  ++ready_;
  eventChanged_.notify_all();
}
void LiveViewSession::OnTransportFailed(PeerCode) {
  std::lock_guard<std::mutex> hold(eventLock_);
  ++failed_;
  eventChanged_.notify_all();
}
void LiveViewSession::OnNotifyResolution(PeerResolution r) {
  std::lock_guard<std::mutex> hold(eventLock_);
  // Kept as text, for example width 1280 and height 720 give "1280x720".
  resolution_ = std::to_string(r.width) + "x" + std::to_string(r.height);
  eventChanged_.notify_all();
}

}  // namespace tavrin
