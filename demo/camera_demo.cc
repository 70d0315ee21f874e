// tavrin_camera: the SDK in the camera role, signed in to a cloud server as
// one of its devices. It sends the test-pattern camera and a WAV file as its
// microphone (and writes what its speaker plays to a WAV file when given
// --playout), answers every call (live view or history playback), records
// the live camera it sends during each live call into a folder (a history
// call, which sends a recording, is not recorded), and serves that folder's
// recordings to history requests. A hang-up or a failed transport ends the
// call here too, so the next call starts with media of its own. When the
// server connection drops, or an attempt to make it again fails, it tries
// again 5 s later and signs in anew. Prints "READY cid=<cid>" first, once
// signed in, then one line per call and connection event; ends on "quit",
// the end of standard input, SIGTERM or SIGINT, hanging up every call and
// finishing its recording before it goes. At start it finishes the
// recordings a killed run left unfinished in the folder (avi_recovery.h).
//
//   tavrin_camera --server HOST --port N --cid CID --records DIR --wav FILE
//                 [--work DIR] [--record-seconds N] [--playout FILE]
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <set>
#include <string>
#include <thread>

#include "base/event.h"
#include "base/logging.h"
#include "demo/quit_request.h"
#include "sdk/api/qzt_api_impl.h"
#include "sdk/api/qzt_callback_adapter.h"
#include "sdk/include/qzt_api.h"
#include "sdk/include/sdk_settings.h"
#include "sdk/media/avi_recovery.h"
#include "sdk/media/media_agent.h"
#include "sdk/media/media_history.h"

namespace tavrin {
namespace {

constexpr int kWaitMs = 15000;
// The pause before connecting again after the server connection dropped or
// an attempt to make it failed.
constexpr int kReconnectDelayMs = 5000;

void Print(const std::string& line) {
  static std::mutex printLock;
  std::lock_guard<std::mutex> hold(printLock);
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
}

// Whether the call's media is a recording played back (a history call).
bool PlayingHistory(QztApi* api) {
  MediaAgent* media = static_cast<QztApiImpl*>(api)->media();
  MediaHistory* history = media ? media->GetHistory() : nullptr;
  return history && history->IsReading();
}

// Answers calls and records each live one; ends a call's media when the
// peer hangs up or the transport fails; reconnects and signs in again when
// the server connection drops. Everything a client is told is of no
// interest to a camera.
class CameraCallback : public QztCallbackAdapter {
 public:
  QztApi* api = nullptr;
  std::string server;
  uint16_t port = 0;
  std::string cid;
  std::string records;
  int recordSeconds = 60;
  rtc::Event connected{true, false};

  ~CameraCallback() override { StopReconnecting(); }

  void OnServerConnected() override {
    connected.Set();
    std::lock_guard<std::mutex> hold(reconnectLock_);
    attempt_ = Attempt::kUp;
    reconnectWake_.notify_all();
  }
  // Also what a failed attempt to connect reports.
  void OnServerDisconnected() override {
    Print("disconnected");
    std::lock_guard<std::mutex> hold(reconnectLock_);
    attempt_ = Attempt::kFailed;
    if (signedIn_ && !stopping_) reconnectWanted_ = true;
    reconnectWake_.notify_all();
  }
  void OnRecvCall(std::string peer) override {
    const std::string caller = peer.substr(0, peer.find(','));
    Print("call from " + caller);
    {
      std::lock_guard<std::mutex> hold(callsLock_);
      calls_.insert(caller);
    }
    api->StartCamera(true);
    api->AnswerCall(caller);
  }
  void OnRecvDisconnect(PeerCode peer) override {
    Print("hang-up " + peer.peer + " " + std::to_string(peer.code));
    EndCall(peer.peer);
  }
  void OnTransportReady(int32_t) override {
    Print("transport ready");
    // Each live call is recorded from the moment its pictures flow; the end
    // of the call's media ends its recording. A history call sends a
    // recording, and what it sends is not the live camera.
    if (PlayingHistory(api)) return;
    if (!api->IsRecording()) api->StartRecord(records, recordSeconds);
  }
  void OnTransportFailed(PeerCode peer) override {
    Print("transport failed " + peer.peer);
    EndCall(peer.peer);
  }
  void OnLogoutByServer(int32_t code) override { Print("logged out by the server " + std::to_string(code)); }

  // Signs in over the connection made first; from then on a dropped
  // connection is made again (every failed attempt drops it again).
  bool SignIn() {
    if (!connected.Wait(kWaitMs)) {
      Print("ERROR server not reached");
      return false;
    }
    if (api->CameraLogin(CameraLoginInfo{cid, "", "", "", 0, "", 0}) != QZT_ERROR_NONE) {
      Print("ERROR camera login not sent");
      return false;
    }
    std::lock_guard<std::mutex> hold(reconnectLock_);
    signedIn_ = true;
    reconnecter_ = std::thread([this] { Reconnect(); });
    return true;
  }

  // Hangs up every call still open, so its caller hears of the end at once.
  void HangUpAll() {
    std::set<std::string> calls;
    {
      std::lock_guard<std::mutex> hold(callsLock_);
      calls.swap(calls_);
    }
    for (const std::string& peer : calls) {
      Print("hanging up " + peer);
      api->DisconnectCamera(peer);
    }
  }

  void StopReconnecting() {
    {
      std::lock_guard<std::mutex> hold(reconnectLock_);
      stopping_ = true;
      reconnectWake_.notify_all();
    }
    if (reconnecter_.joinable()) reconnecter_.join();
  }

 private:
  enum class Attempt { kPending, kUp, kFailed };

  void EndCall(const std::string& peer) {
    {
      std::lock_guard<std::mutex> hold(callsLock_);
      calls_.erase(peer);
    }
    api->DisconnectCamera(peer);
  }

  // Each attempt ends when the connection comes up or fails; a failed one
  // asks for the next (OnServerDisconnected), kReconnectDelayMs later.
  void Reconnect() {
    std::unique_lock<std::mutex> hold(reconnectLock_);
    while (true) {
      reconnectWake_.wait(hold, [this] { return stopping_ || reconnectWanted_; });
      if (stopping_) return;
      if (reconnectWake_.wait_for(hold, std::chrono::milliseconds(kReconnectDelayMs), [this] { return stopping_; }))
        return;
      reconnectWanted_ = false;
      attempt_ = Attempt::kPending;
      hold.unlock();
      api->Connect(server, port);
      hold.lock();
      const bool answered = reconnectWake_.wait_for(hold, std::chrono::milliseconds(kWaitMs),
                                                    [this] { return stopping_ || attempt_ != Attempt::kPending; });
      if (stopping_) return;
      // An attempt that never answered is made again.
      if (!answered) reconnectWanted_ = true;
      if (attempt_ != Attempt::kUp) continue;
      hold.unlock();
      if (api->CameraLogin(CameraLoginInfo{cid, "", "", "", 0, "", 0}) == QZT_ERROR_NONE) Print("signed in again");
      hold.lock();
    }
  }

  std::mutex reconnectLock_;  // guards the four fields below
  std::condition_variable reconnectWake_;
  bool signedIn_ = false;
  bool stopping_ = false;
  bool reconnectWanted_ = false;
  Attempt attempt_ = Attempt::kPending;
  std::thread reconnecter_;

  std::mutex callsLock_;  // guards calls_
  std::set<std::string> calls_;  // the callers whose calls are open
};

struct Options {
  std::string server = "127.0.0.1";
  uint16_t port = 0;
  std::string cid;
  std::string records;
  std::string wav;
  std::string playout;
  std::string work = "/tmp";
  int recordSeconds = 60;
};

bool Parse(int argc, char** argv, Options* o) {
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string key = argv[i];
    const std::string value = argv[i + 1];
    if (key == "--server") {
      o->server = value;
    } else if (key == "--port") {
      o->port = static_cast<uint16_t>(std::strtoul(value.c_str(), nullptr, 10));
    } else if (key == "--cid") {
      o->cid = value;
    } else if (key == "--records") {
      o->records = value;
    } else if (key == "--wav") {
      o->wav = value;
    } else if (key == "--playout") {
      o->playout = value;
    } else if (key == "--work") {
      o->work = value;
    } else if (key == "--record-seconds") {
      o->recordSeconds = std::atoi(value.c_str());
    } else {
      return false;
    }
  }
  return argc % 2 == 1 && o->port != 0 && !o->cid.empty() && !o->records.empty() && !o->wav.empty();
}

// Before anything records into the folder: what is there under a working
// name was left by a run that ended without finishing it.
void FinishLeftoverRecordingsIn(const std::string& records) {
  const LeftoverRecordings leftover = FinishLeftoverRecordings(records);
  if (leftover.finished + leftover.removed + leftover.kept == 0) return;
  TAVRIN_LOG(LS_INFO) << "Camera|" << "recordings left unfinished in " << records << ": " << leftover.finished
                      << " finished, " << leftover.removed << " without a picture removed, " << leftover.kept
                      << " kept as they were";
}

std::string QuitText(QuitRequest::Reason reason, int signalNumber) {
  switch (reason) {
    case QuitRequest::Reason::kQuitLine:
      return "quit";
    case QuitRequest::Reason::kEndOfInput:
      return "end of input";
    case QuitRequest::Reason::kSignal:
      return "signal " + std::to_string(signalNumber);
    case QuitRequest::Reason::kError:
      break;
  }
  return "input error";
}

int Run(const Options& o, QuitRequest& quit) {
  FinishLeftoverRecordingsIn(o.records);
  SdkSettings settings;
  settings.conductor.ntp = false;
  settings.conductor.upnp = false;
  settings.conductor.media.soundDevice = "wav:" + o.wav + (o.playout.empty() ? "" : ";out=" + o.playout);
  FactoryWorkerSettings lan = FactoryWorkerSettings::ForMode(ROLE_CAMERA);
  lan.bindAddress = "127.0.0.1";
  lan.udpPort = 0;
  lan.tcpPort = 0;
  lan.broadcastAddress = "127.255.255.255";
  settings.lan = lan;

  QztApi* api = CreateQztApi(false, o.work, settings);
  CameraCallback callback;
  callback.api = api;
  callback.server = o.server;
  callback.port = o.port;
  callback.cid = o.cid;
  callback.records = o.records;
  callback.recordSeconds = o.recordSeconds;
  api->SetCallback(&callback);
  int code = 1;
  api->Connect(o.server, o.port);
  if (callback.SignIn()) {
    // Names the folder history requests list and play (a recording without
    // a picture leaves no file).
    api->StartRecord(o.records, o.recordSeconds);
    api->StopRecord();
    Print("READY cid=" + o.cid);
    code = 0;
    int signalNumber = 0;
    const QuitRequest::Reason reason = quit.Wait(&signalNumber);
    Print("quitting on " + QuitText(reason, signalNumber));
  }
  // A second signal from here on ends the program at once.
  quit.StopWatching();
  callback.HangUpAll();
  if (api->IsRecording()) api->StopRecord();
  callback.StopReconnecting();
  api->Disconnect();
  api->Release();
  return code;
}

}  // namespace
}  // namespace tavrin

int main(int argc, char** argv) {
  // Before any thread starts, so that every one leaves the signals to it.
  tavrin::QuitRequest quit;
  // A reader of standard output that went away must not end the quit path.
  signal(SIGPIPE, SIG_IGN);
  tavrin::Options options;
  if (!tavrin::Parse(argc, argv, &options)) {
    std::fprintf(stderr,
                 "usage: tavrin_camera --server HOST --port N --cid CID --records DIR --wav FILE"
                 " [--work DIR] [--record-seconds N] [--playout FILE]\n");
    return 2;
  }
  return tavrin::Run(options, quit);
}
