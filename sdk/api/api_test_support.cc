/*
 * Implements the test doubles declared in the header. Each fake turns a call it receives into one
 * text line and appends it to a Lines list, which is a vector guarded by a mutex, so SDK threads
 * can write while the test thread reads. FakeDeps gives the test a raw pointer to the conductor
 * the SDK builds and then owns. The fixture readers find a named line in a testdata file and
 * decode its hex field into packed bytes. Text renders such bytes in a readable form so tests can
 * compare sent messages as strings.
 */
#include "sdk/api/api_test_support.h"

#include <fstream>
#include <sstream>
#include <stdexcept>

#include "sdk/msg/catalog_test_util.h"
#include "sdk/msg/msg_codec_fixtures.h"

namespace tavrin::testing {

namespace {

// Writes booleans as "1" or "0", so consecutive flags join into one short token such as "101" in
// the event lines.
std::string B(bool v) { return v ? "1" : "0"; }

// Scans the file line by line and uses the first line whose leading word equals name. For a line
// "name HEX note", it returns FromHex(HEX) and ignores anything after the second word. If the file
// cannot be opened, the loop never runs and the same error is thrown as for a missing name.
std::string FixtureLine(const std::string& file, const std::string& name) {
  std::ifstream in(file);
  std::string key, hex;
  // `in >> key` skips blank lines and leading whitespace, then getline takes the rest of that same
  // line, so a key is never paired with the next line's fields.
  while (in >> key) {
    std::getline(in, hex);
    if (key == name) {
      std::istringstream fields(hex);
      std::string first;
      fields >> first;
      return FromHex(first);
    }
  }
  // The exception propagates into the calling test, so a mistyped fixture name makes that test
  // fail instead of decoding empty bytes.
  throw std::runtime_error("no fixture " + name + " in " + file);
}

}  // namespace

void Lines::Add(std::string line) {
  std::lock_guard<std::mutex> hold(mutex_);
  lines_.push_back(std::move(line));
}

std::vector<std::string> Lines::Take() {
  std::lock_guard<std::mutex> hold(mutex_);
  // The list is swapped for an empty one under the lock. A line added by another thread after this
  // point stays for the next Take and is never lost between a copy and a clear.
  return std::exchange(lines_, {});
}

// Returns a copy and leaves the list intact. Use it to peek without taking the lines that a later
// Take would return.
std::vector<std::string> Lines::Get() {
  std::lock_guard<std::mutex> hold(mutex_);
  return lines_;
}

void FakeHistory::SetVideoDir(const std::string& dir) { calls_.Add("SetVideoDir " + dir); }
// Besides the call line, this sets recording_, so IsRecording reports the last start or stop.
// Reaching a recording state needs StartRecord with no later StopRecord.
void FakeHistory::StartRecord(const std::string& dir, int durationSeconds) {
  calls_.Add("StartRecord " + dir + " " + std::to_string(durationSeconds));
  recording_ = true;
}
void FakeHistory::StopRecord() {
  calls_.Add("StopRecord");
  recording_ = false;
}
void FakeMediaAgent::EnableSpeaker(bool on) { calls_.Add("EnableSpeaker " + B(on)); }
void FakeMediaAgent::EnableMike(bool on) { calls_.Add("EnableMike " + B(on)); }
void FakeMediaAgent::SetRotate(bool local, int degrees) {
  calls_.Add("SetRotate " + B(local) + " " + std::to_string(degrees));
}

FakeConductor::FakeConductor() = default;

void FakeConductor::Connect(const std::string& server, uint16_t port) {
  calls.Add("Connect " + server + ":" + std::to_string(port));
}
void FakeConductor::Disconnect() { calls.Add("Disconnect"); }
// The config is stored before the call line is added. A test that waits for "ConnectToPeer
// <callee>" and then calls lastConfig() therefore sees this config or a newer one.
void FakeConductor::ConnectToPeer(const PeerConfig& config) {
  {
    std::lock_guard<std::mutex> hold(configMutex_);
    lastConfig_ = config;
  }
  calls.Add("ConnectToPeer " + config.callee);
}
void FakeConductor::DisconnectPeer(const std::string& peerId) { calls.Add("DisconnectPeer " + peerId); }
void FakeConductor::AnswerCall(const std::string& peerId) { calls.Add("AnswerCall " + peerId); }
void FakeConductor::EnableLog(bool on) { calls.Add("EnableLog " + B(on)); }
void FakeConductor::SetHeartbeatInterval(uint16_t seconds) {
  calls.Add("SetHeartbeatInterval " + std::to_string(seconds));
}
// The drawn port is stored before the line is added, for GetLocalPort to fall back on. The " from
// <ip>" suffix appears only when a device address was given.
void FakeConductor::StartFactoryMediaRecv(const std::string& peerId, const std::string& deviceIp, uint16_t port) {
  lastDrawnPort = port;
  calls.Add("StartFactoryMediaRecv " + peerId + (deviceIp.empty() ? "" : " from " + deviceIp));
}
// A set boundPort takes priority. With boundPort 0 and a last receive port of 5000, this returns
// 5000. With boundPort 6000, it returns 6000 whatever was drawn.
uint16_t FakeConductor::GetLocalPort(const std::string& peerId) {
  calls.Add("GetLocalPort " + peerId);
  const uint16_t bound = boundPort.load();
  return bound != 0 ? bound : lastDrawnPort.load();
}
void FakeConductor::StopFactoryMediaRecv(const std::string& peerId) { calls.Add("StopFactoryMediaRecv " + peerId); }
void FakeConductor::StartFactoryMediaSend(const std::string& ip, uint16_t port) {
  calls.Add("StartFactoryMediaSend " + ip + ":" + std::to_string(port));
}
void FakeConductor::StopFactoryMediaSend() { calls.Add("StopFactoryMediaSend"); }
void FakeConductor::Release() { calls.Add("Release"); }
void FakeConductor::SetLocalID(const std::string& localId, const std::string& callerId) {
  calls.Add("SetLocalID " + localId + " " + callerId);
}
// Pairs addresses with ports by index and writes "-" when the port list is shorter. For example,
// addresses {a, b} with ports {1} give "SetRelayList [a]:1 [b]:-".
void FakeConductor::SetRelayList(const std::vector<std::string>& addresses, const std::vector<uint16_t>& ports) {
  std::string line = "SetRelayList";
  for (size_t i = 0; i < addresses.size(); ++i) {
    line += " [" + addresses[i] + "]:" + (i < ports.size() ? std::to_string(ports[i]) : "-");
  }
  calls.Add(line);
}
// The message is recorded even when acceptSends is false, so a test can see what the SDK tried to
// send and also how it handles the refusal.
bool FakeConductor::SendMsg(const std::string& packed) {
  sent.Add(packed);
  return acceptSends.load();
}
// Records first. When signal is set, the real connection decides the outcome and acceptSends is
// not consulted. Otherwise a refusal returns false and leaves the receipt unsettled, and
// acceptance settles it as written at once.
bool FakeConductor::SendTracked(const std::string& packed, std::shared_ptr<WriteReceipt> receipt) {
  sent.Add(packed);
  if (signal != nullptr) return signal->SendTracked(packed, std::move(receipt));
  if (!acceptSends.load()) return false;
  if (receipt) receipt->Settle(WriteOutcome::kWritten);
  return true;
}
// Adds one summary line per batch to background, such as "3 requests" for three messages. Each
// message also goes to sent in order, so SentTexts sees background requests alongside ordinary
// ones.
bool FakeConductor::SendBackground(const std::vector<std::string>& packed) {
  background.Add(std::to_string(packed.size()) + " requests");
  for (const std::string& one : packed) sent.Add(one);
  return acceptSends.load();
}
PeerConfig FakeConductor::lastConfig() {
  std::lock_guard<std::mutex> hold(configMutex_);
  return lastConfig_;
}

// The factory ignores its arguments. It stores the raw pointer into *conductor before ownership
// passes to the SDK, so the pointer is usable only while the SDK keeps that conductor. Each new
// creation overwrites the pointer.
QztApiDeps FakeDeps(FakeConductor** conductor) {
  QztApiDeps deps;
  deps.createConductor = [conductor](ConductorObserver*, int, const std::string&, void*, bool, bool,
                                     const ConductorSettings&) {
    auto fake = std::make_unique<FakeConductor>();
    *conductor = fake.get();
    return std::unique_ptr<Conductor>(std::move(fake));
  };
  return deps;
}

// ---------------------------------------------------------------- callback

void RecordingCallback::OnLocalMessage(const std::string& ip, uint16_t port, const std::string& data) {
  events.Add("OnLocalMessage " + ip + ":" + std::to_string(port) + " " + ToHex(data));
}
void RecordingCallback::OnLoginResult(int32_t code, const std::string& callerId) {
  events.Add("OnLoginResult " + std::to_string(code) + " '" + callerId + "'");
}
void RecordingCallback::OnReprotQztDevices(std::map<std::string, DeviceInfo> devices,
                                           std::list<DevListEntry> groups) {
  // Cids appear in map order, then "|", then each group as "name:cid,cid,". The lists are stored
  // under listMutex_ before the event line is added, so a test that sees the line can read the
  // matching devices() and groups().
  std::string line = "OnReprotQztDevices";
  for (const auto& [cid, d] : devices) line += " " + cid;
  line += " |";
  for (const DevListEntry& g : groups) {
    line += " " + g.name + ":";
    for (const std::string& cid : g.cids) line += cid + ",";
  }
  {
    std::lock_guard<std::mutex> hold(listMutex_);
    devices_ = std::move(devices);
    groups_ = std::move(groups);
  }
  events.Add(line);
}
std::map<std::string, DeviceInfo> RecordingCallback::devices() {
  std::lock_guard<std::mutex> hold(listMutex_);
  return devices_;
}
std::list<DevListEntry> RecordingCallback::groups() {
  std::lock_guard<std::mutex> hold(listMutex_);
  return groups_;
}
void RecordingCallback::OnUpdateAccount(AccountInfo a) {
  events.Add("OnUpdateAccount " + std::to_string(a.number) + " " + a.text1 + " " + a.text2 + " " + a.text3 + " " +
             a.text4 + " " + a.callerId + " " + B(a.flag1) + B(a.flag2) + B(a.flag3));
}
void RecordingCallback::OnUpdateCameraSettings(CameraSettings s) {
  events.Add("OnUpdateCameraSettings " + s.cid + " " + B(s.flag0) + " " + std::to_string(s.value1) + " " +
             std::to_string(s.value2) + " " + std::to_string(s.value3) + " " + std::to_string(s.value6) + " " +
             s.text + " " + std::to_string(s.value7) + " " + std::to_string(s.value9) + " " + B(s.flag1) +
             B(s.flag2) + " " + std::to_string(s.value10));
}
void RecordingCallback::OnUpdateDoorSensorSettings(DoorSensorSettings s) {
  events.Add("OnUpdateDoorSensorSettings " + s.cid + " " + B(s.enabled));
}
// "%g" prints the float compactly, for example 1.5 as "1.5" instead of "1.500000", which keeps
// expected strings short. A 32-byte buffer holds any "%g" form of a double.
void RecordingCallback::OnUpdateDevStatus(DeviceStatus s) {
  char f[32];
  std::snprintf(f, sizeof(f), "%g", static_cast<double>(s.floatValue));
  events.Add("OnUpdateDevStatus " + s.cid + " net " + std::to_string(s.netType) + " " + s.netName + " sd " +
             B(s.hasSdcard) + " " + std::to_string(s.used) + "/" + std::to_string(s.total) + " err " +
             std::to_string(s.sdcardError) + " v1 " + std::to_string(s.value1) + " f " + f + " " + B(s.flag));
}
void RecordingCallback::OnError(int32_t code) { events.Add("OnError " + std::to_string(code)); }
void RecordingCallback::OnUpdateHistoryVideoList(std::vector<VideoSegment> segments) {
  std::string line = "OnUpdateHistoryVideoList";
  // Each segment is written as "start+length", for example "100+30".
  for (const VideoSegment& s : segments) line += " " + std::to_string(s.start) + "+" + std::to_string(s.length);
  events.Add(line);
}
void RecordingCallback::OnServerConfig(std::string name, int32_t value) {
  events.Add("OnServerConfig " + name + " " + std::to_string(value));
}
void RecordingCallback::OnUpdateMessage(std::vector<MessageSummary> messages) {
  std::string line = "OnUpdateMessage";
  for (const MessageSummary& m : messages) {
    line += " {" + std::to_string(m.msgType) + " " + std::to_string(m.time) + " " + m.cid + " " + B(m.noDevice) +
            " " + std::to_string(m.deviceType) + " " + std::to_string(m.number) + " '" + m.text + "'}";
  }
  events.Add(line);
}
namespace {
// Every picture path gets a trailing ";", so an empty list gives an empty token and two pictures
// give "p1;p2;".
std::string Push(const PushMessage& m) {
  std::string pictures;
  for (const std::string& p : m.pictures) pictures += p + ";";
  return "{" + std::to_string(m.msgType) + " " + m.cid + " " + m.userName + " " + std::to_string(m.time) + " " +
         m.text1 + " " + m.text2 + " " + std::to_string(m.number1) + " " + m.text3 + " " + m.title + " " + pictures +
         " " + m.text4 + " " + std::to_string(m.number2) + " " + std::to_string(m.pushType) + "}";
}
}  // namespace
void RecordingCallback::OnUpdateMessageInfoByCid(const std::string& cid, const std::vector<PushMessage>& messages) {
  std::string line = "OnUpdateMessageInfoByCid " + cid;
  for (const PushMessage& m : messages) line += " " + Push(m);
  events.Add(line);
}
void RecordingCallback::OnUpdateSysMessage(const std::vector<PushMessage>& messages) {
  std::string line = "OnUpdateSysMessage";
  for (const PushMessage& m : messages) line += " " + Push(m);
  events.Add(line);
}
void RecordingCallback::OnUpdateHistoryErrorCode(HistoryError e) {
  events.Add("OnUpdateHistoryErrorCode " + std::to_string(e.time) + " " + std::to_string(e.code));
}
// The delete flag is appended after all the times, so its position depends on how many times were
// given.
void RecordingCallback::OnUpdateDelMsg(DelMsgInfo info) {
  std::string line = "OnUpdateDelMsg " + info.cid;
  for (int64_t t : info.times) line += " " + std::to_string(t);
  events.Add(line + " " + B(info.deleteFlag));
}
void RecordingCallback::OnServerPushMessage(PushMessage message) {
  events.Add("OnServerPushMessage " + Push(message));
}
void RecordingCallback::OnDoorBellCall(DoorBellCallerInfo c) {
  events.Add("OnDoorBellCall " + c.cid + " " + std::to_string(c.time) + " '" + c.picture + "' " + B(c.answered));
}
void RecordingCallback::OnUpdateCallerInfos(std::vector<DoorBellCallerInfo> callers) {
  std::string line = "OnUpdateCallerInfos";
  for (const DoorBellCallerInfo& c : callers) {
    line += " {" + c.cid + " " + std::to_string(c.time) + " '" + c.picture + "' " + B(c.answered) + "}";
  }
  events.Add(line);
}
void RecordingCallback::OnUpdateDelCallerInfo() { events.Add("OnUpdateDelCallerInfo"); }
void RecordingCallback::OnOtherClientAnswerCall() { events.Add("OnOtherClientAnswerCall"); }
void RecordingCallback::OnMustReLogin() { events.Add("OnMustReLogin"); }
void RecordingCallback::OnLogoutByServer(int32_t code) { events.Add("OnLogoutByServer " + std::to_string(code)); }
void RecordingCallback::OnServerConnected() { events.Add("OnServerConnected"); }
void RecordingCallback::OnServerDisconnected() { events.Add("OnServerDisconnected"); }
void RecordingCallback::OnRecvCall(std::string peer) { events.Add("OnRecvCall " + peer); }
void RecordingCallback::OnRecvDisconnect(PeerCode p) {
  events.Add("OnRecvDisconnect " + p.peer + " " + std::to_string(p.code));
}
void RecordingCallback::OnTransportReady(int32_t code) { events.Add("OnTransportReady " + std::to_string(code)); }
void RecordingCallback::OnTransportFailed(PeerCode p) {
  events.Add("OnTransportFailed " + p.peer + " " + std::to_string(p.code));
}
void RecordingCallback::OnNotifyResolution(PeerResolution r) {
  events.Add("OnNotifyResolution " + r.peer + " " + std::to_string(r.width) + "x" + std::to_string(r.height));
}
void RecordingCallback::OnNotifyRtcp(RtcpStats s) {
  events.Add("OnNotifyRtcp " + std::to_string(s.frameRate) + " " + std::to_string(s.bitRate) + " " +
             std::to_string(s.receivedBytes) + " " + std::to_string(s.remoteNtpTime));
}
void RecordingCallback::OnHttpDone(HttpResult r) {
  events.Add("OnHttpDone " + std::to_string(r.status) + " " + std::to_string(r.requestId) + " " + r.body);
}
void RecordingCallback::OnRobotTransmitMsg(RobotMsg m) {
  std::string targets;
  for (const std::string& t : m.targets) targets += t + ",";
  events.Add("OnRobotTransmitMsg " + targets + " " + B(m.ack) + " " + std::to_string(m.sn) + " " + m.text);
}
void RecordingCallback::OnRobotMsgAck(int32_t sn) { events.Add("OnRobotMsgAck " + std::to_string(sn)); }
void RecordingCallback::OnBindResult(int32_t result) { events.Add("OnBindResult " + std::to_string(result)); }
void RecordingCallback::OnReprotSmsPhone(std::string phone) { events.Add("OnReprotSmsPhone " + phone); }
void RecordingCallback::OnSdcardStatus(const std::string& cid, int32_t present, int32_t error, int64_t freeBytes) {
  events.Add("OnSdcardStatus " + cid + " " + std::to_string(present) + " " + std::to_string(error) + " " +
             std::to_string(freeBytes));
}
void RecordingCallback::OnCheckVersionResult(const VersionInfo* v) {
  events.Add("OnCheckVersionResult " + std::to_string(v->extraValue) + " " + v->version + " " + v->url + " " +
             v->extraText);
}

// ---------------------------------------------------------------- fixtures

std::string ApiMessage(const std::string& name) {
  // The path is built from the TAVRIN_API_TESTDATA directory macro, so the fixtures are found
  // whatever the test's working directory is.
  return FixtureLine(std::string(TAVRIN_API_TESTDATA) + "/api_messages.txt", name);
}

std::string CatalogRequest(const std::string& name) {
  return FixtureLine(std::string(TAVRIN_MSG_TESTDATA) + "/catalog_pack.txt", name);
}

msgpack::object_handle Decode(const std::string& bytes) { return DecodeOne(bytes); }

// Decodes one object and streams it through msgpack-c's operator<<, which yields its text form for
// comparing sent messages as strings.
std::string Text(const std::string& packed) {
  std::ostringstream out;
  msgpack::object_handle handle = DecodeOne(packed);
  out << handle.get();
  return out.str();
}

}  // namespace tavrin::testing
