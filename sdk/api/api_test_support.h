// Test doubles of the entry object's tests: a conductor that records what
// it is asked and what reaches SendMsg, a media agent that records its
// switches, a callback that writes every event as one text line, and the
// fixture messages of testdata/api_messages.txt.
#pragma once

#include <msgpack/object.hpp>

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "sdk/api/qzt_api_impl.h"
#include "sdk/conductor/conductor.h"
#include "sdk/include/qzt_callback.h"
#include "sdk/media/media_agent.h"
#include "sdk/media/media_history.h"
#include "sdk/signal/signal.h"
#include "sdk/signal/write_receipt.h"

namespace tavrin::testing {

// Thread-safe list of text lines.
class Lines {
 public:
  void Add(std::string line);
  std::vector<std::string> Take();
  std::vector<std::string> Get();

 private:
  std::mutex mutex_;
  std::vector<std::string> lines_;
};

// The camera role's recording interface, recording its calls.
class FakeHistory : public MediaHistory {
 public:
  explicit FakeHistory(Lines& calls) : calls_(calls) {}
  void SetVideoDir(const std::string& dir) override;
  void StartRecord(const std::string& dir, int durationSeconds) override;
  void StopRecord() override;
  void StartReadHistory() override {}
  void StopReadHistory() override {}
  bool IsRecording() override { return recording_; }
  bool IsReading() override { return false; }
  int OpenHistoryFile(const std::string&, int, int) override { return -1; }
  int GetVideoList(std::vector<std::pair<int32_t, int32_t>>*) override { return -1; }

 private:
  Lines& calls_;
  std::atomic<bool> recording_{false};
};

class FakeMediaAgent : public MediaAgent {
 public:
  explicit FakeMediaAgent(Lines& calls) : calls_(calls), history_(calls) {}
  MediaHistory* GetHistory() override { return &history_; }
  void EnableSpeaker(bool on) override;
  void EnableMike(bool on) override;
  void SetRotate(bool local, int degrees) override;

 private:
  Lines& calls_;
  FakeHistory history_;
};

class FakeConductor : public Conductor {
 public:
  FakeConductor();
  void Connect(const std::string& server, uint16_t port) override;
  void Disconnect() override;
  void ConnectToPeer(const PeerConfig& config) override;
  void DisconnectPeer(const std::string& peerId) override;
  void AnswerCall(const std::string& peerId) override;
  bool IsInCall() override { return false; }
  void EnableLog(bool on) override;
  void SetReservedFlag(int) override {}
  std::string GetSdkVersion() override { return {}; }
  void SetHeartbeatInterval(uint16_t seconds) override;
  void StartFactoryMediaRecv(const std::string& peerId, const std::string& deviceIp, uint16_t port) override;
  // The bound port when a test set one, else the port last asked for.
  uint16_t GetLocalPort(const std::string& peerId) override;
  void StopFactoryMediaRecv(const std::string& peerId) override;
  void StartFactoryMediaSend(const std::string& ip, uint16_t port) override;
  void StopFactoryMediaSend() override;
  void ForwardDataTo(const std::string&, const std::string&, uint16_t) override {}
  int GetCallid(const std::string&) override { return 0; }
  void Release() override;
  void SetLocalID(const std::string& localId, const std::string& callerId) override;
  std::string GetCallerId() override { return {}; }
  void SetRelayList(const std::vector<std::string>& addresses, const std::vector<uint16_t>& ports) override;
  MediaAgent* GetMedia() override { return &media_; }
  void StartConnectLoop(const PeerConfig&) override {}
  bool SendMsg(const std::string& packed) override;
  // Recorded as SendMsg; handed on to `signal` when set, else written at
  // once when sends are accepted.
  bool SendTracked(const std::string& packed, std::shared_ptr<WriteReceipt> receipt) override;
  // Each request also goes to `sent`; `background` gets one line per batch.
  bool SendBackground(const std::vector<std::string>& packed) override;

  // What the conductor was asked, one line per call ("ConnectToPeer ...").
  Lines calls;
  // Every packed message given to SendMsg, in order.
  Lines sent;
  Lines background;
  std::atomic<bool> acceptSends{true};
  // A real connection the tracked sends go through (set before use).
  Signal* signal = nullptr;
  // The port its factory receive connection "bound" (0: the drawn one).
  std::atomic<uint16_t> boundPort{0};
  std::atomic<uint16_t> lastDrawnPort{0};
  PeerConfig lastConfig();

 private:
  FakeMediaAgent media_{calls};
  std::mutex configMutex_;
  PeerConfig lastConfig_;
};

// Every event as a line: the callback's name, then its fields.
class RecordingCallback : public QztCallback {
 public:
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

  Lines events;
  // The last device list reported.
  std::map<std::string, DeviceInfo> devices();
  std::list<DevListEntry> groups();

 private:
  std::mutex listMutex_;
  std::map<std::string, DeviceInfo> devices_;
  std::list<DevListEntry> groups_;
};

// Deps over a FakeConductor that the test reaches through `*conductor`.
QztApiDeps FakeDeps(FakeConductor** conductor);

// The bytes of a fixture of sdk/api/testdata/api_messages.txt or of the
// catalogue's sdk/msg/testdata/catalog_pack.txt.
std::string ApiMessage(const std::string& name);
std::string CatalogRequest(const std::string& name);
// Decodes packed bytes through the signalling stream unpacker.
msgpack::object_handle Decode(const std::string& bytes);
// A readable dump of a packed message (msgpack-c's text form).
std::string Text(const std::string& packed);

}  // namespace tavrin::testing
