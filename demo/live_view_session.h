// LiveViewSession: a headless client over QztApi for the demo and the
// camera-connect benchmark. It signs in, opens a device's live view into a
// RecordingRenderTarget and waits for what the SDK reports; every event it
// does not care about is ignored. Events arrive on SDK threads: eventLock_
// guards the counters, and waits block on eventChanged_.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

#include "sdk/api/qzt_callback_adapter.h"
#include "sdk/include/qzt_api.h"
#include "sdk/include/sdk_settings.h"
#include "sdk/media/recording_render_target.h"

namespace tavrin {

class LiveViewSession : public QztCallbackAdapter {
  // Reads fields under the event lock.
  template <class F>
  auto Read(F f) {
    std::lock_guard<std::mutex> hold(eventLock_);
    return f();
  }

 public:
  // Creates the SDK's process-wide object; Release in the destructor.
  LiveViewSession(const std::string& workDir, const SdkSettings& settings);
  ~LiveViewSession() override;
  LiveViewSession(const LiveViewSession&) = delete;
  LiveViewSession& operator=(const LiveViewSession&) = delete;

  // Connects, checks the version, signs in and waits for the device list.
  bool SignIn(const std::string& host, uint16_t port, const std::string& user, const std::string& password,
              std::string* error);
  // ConnectCamera (live, or history playback when `realtime` is false) and
  // render into the target; waits for the transport (peer-to-peer road)
  // unless `lan`.
  bool Open(const std::string& cid, bool lan, std::string* error, bool realtime = true);
  void Close(const std::string& cid);
  bool IsLanOnline(const std::string& cid) { return api_->IsLanOnline(cid); }

  QztApi* api() { return api_; }
  RecordingRenderTarget& target() { return target_; }
  int devices() { return Read([&] { return devices_; }); }
  // Device lists received so far, and a wait for the `count`-th.
  int deviceLists() { return Read([&] { return deviceLists_; }); }
  bool WaitDeviceLists(int count, int ms) {
    return WaitFor([&] { return deviceLists_ >= count; }, ms);
  }
  std::string resolution() { return Read([&] { return resolution_; }); }

 private:
  bool WaitFor(const std::function<bool()>& done, int ms);

  void OnServerConnected() override;
  void OnServerDisconnected() override;
  void OnLoginResult(int32_t code, const std::string& callerId) override;
  void OnReprotQztDevices(std::map<std::string, DeviceInfo> devices, std::list<DevListEntry> groups) override;
  void OnTransportReady(int32_t code) override;
  void OnTransportFailed(PeerCode peer) override;
  void OnNotifyResolution(PeerResolution resolution) override;

  QztApi* api_ = nullptr;
  RecordingRenderTarget target_;
  std::mutex eventLock_;  // guards everything below
  std::condition_variable eventChanged_;
  int connected_ = 0;
  int disconnected_ = 0;
  int loginCode_ = -1;
  int devices_ = -1;
  int deviceLists_ = 0;
  int ready_ = 0;
  int failed_ = 0;
  std::string resolution_;
};

}  // namespace tavrin
