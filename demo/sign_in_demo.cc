// tavrin_sign_in: signs in to a cloud server over the SDK's signalling
// connection and prints what the server tells a client after sign-in (the
// login answer, the device tree, the keep-alive setting, the relay list).
// A headless check of the sign-in road until the client's windows exist.
//
//   tavrin_sign_in HOST PORT USER < password
#include <cstdio>
#include <iostream>
#include <mutex>
#include <string>

#include "base/event.h"
#include "base/logging.h"
#include "base/message_digest.h"
#include "base/thread.h"
#include "sdk/include/account_records.h"
#include "sdk/msg/signal_answers.h"
#include "sdk/msg/signal_requests.h"
#include "sdk/signal/signal.h"

namespace tavrin {
namespace {

constexpr int kWaitMs = 15000;

// Prints each message of interest as it arrives on the worker thread and
// sets `done` once the sign-in has been answered in full (or refused).
class SignInObserver : public SignalObserver {
 public:
  SignInObserver(std::string user, std::string passwordMd5)
      : user_(std::move(user)), passwordMd5_(std::move(passwordMd5)) {}

  rtc::Event done{true, false};
  int exitCode = 1;

  void OnConnected(Signal* signal, int, const rtc::SocketAddress& local) override {
    Print("connected from " + local.ToString());
    LoginInfo info;
    info.user = user_;
    info.version = "1.4.0.7";
    if (!signal->Send(PackRequest(MakeUserLoginReq(info, passwordMd5_)))) Finish("login request not sent", 1);
  }
  void OnDisconnected(Signal*, int, int error) override {
    Finish("disconnected, error " + std::to_string(error), 1);
  }
  void OnServerConnectionFailure(Signal*, int, int code) override {
    Finish(code == 0 ? "server host name not resolved" : "connection refused", 1);
  }
  void OnMessage(Signal* signal, int, const MsgHeader& header, const msgpack::object& object) override {
    switch (header.msgId) {
      case kMsgUserLoginRsp: {
        const MsgLoginRsp r = UnpackLoginRsp(object);
        if (r.ret != 0) return Finish("login refused, ret " + std::to_string(r.ret), 1);
        Print("signed in as " + user_ + " (caller id " + r.callerId + ")");
        break;
      }
      case kMsgDevListRsp: {
        const MsgDevListRsp r = UnpackDevListRsp(object);
        for (const auto& group : r.groups) {
          Print("group " + group.name);
          for (const auto& device : group.devices) {
            const bool online = device.netType != 0 && device.netType != 3;
            Print("  device " + device.cid + " " + device.netName + (online ? " online" : " offline"));
          }
        }
        gotDevices_ = true;
        break;
      }
      case kMsgServerConfig: {
        const MsgServerConfig r = UnpackServerConfig(object);
        signal->SetHeartbeatInterval(r.keepAlive);
        Print("keep-alive every " + std::to_string(r.keepAlive) + " s");
        gotSettings_ = true;
        break;
      }
      case kMsgRelayServers: {
        const MsgRelayServers r = UnpackRelayServers(object);
        // Every relay address serves on every port of the list.
        std::string line = "relays:";
        for (const auto& address : r.addresses) line += " " + address;
        line += ", ports:";
        for (uint16_t relayPort : r.ports) line += " " + std::to_string(relayPort);
        Print(line);
        gotRelays_ = true;
        break;
      }
      default:
        break;
    }
    if (gotDevices_ && gotSettings_ && gotRelays_) Finish("sign-in complete", 0);
  }

 private:
  void Print(const std::string& line) { std::cout << line << std::endl; }
  void Finish(const std::string& line, int code) {
    if (finished_) return;
    finished_ = true;
    Print(line);
    exitCode = code;
    done.Set();
  }

  std::string user_;
  std::string passwordMd5_;
  bool gotDevices_ = false;
  bool gotSettings_ = false;
  bool gotRelays_ = false;
  bool finished_ = false;  // touched on the worker thread only
};

int Run(const std::string& host, int port, const std::string& user, const std::string& password) {
  rtc::Thread worker("WorkerThread");
  if (!worker.Start()) return 1;
  SignInObserver observer(user, rtc::HexEncode(rtc::ComputeMd5(password)));
  int exitCode = 1;
  {
    std::unique_ptr<Signal> signal = CreateMsgpackSignal(0, &worker);
    signal->SetObserver(&observer);
    signal->EnableObjectLog(false);
    signal->Connect(host, static_cast<uint16_t>(port));
    if (!observer.done.Wait(kWaitMs)) {
      std::cout << "no answer from the server within " << kWaitMs / 1000 << " s" << std::endl;
    } else {
      exitCode = observer.exitCode;
    }
    signal->Disconnect();
  }
  worker.Stop();
  return exitCode;
}

}  // namespace
}  // namespace tavrin

int main(int argc, char** argv) {
  if (argc != 4) {
    std::cerr << "usage: " << argv[0] << " HOST PORT USER   (the password is read from standard input)\n";
    return 2;
  }
  const int port = std::atoi(argv[2]);
  if (port <= 0 || port > 65535) {
    std::cerr << "invalid port " << argv[2] << "\n";
    return 2;
  }
  std::string password;
  std::getline(std::cin, password);
  return tavrin::Run(argv[1], port, argv[3], password);
}
