// Test helpers for the NAT socket: a recorder of its signals that the test
// thread can wait on, a plain loopback UDP endpoint that plays a peer or a
// relay, and a fixture that runs the socket on a worker thread under the
// fake clock. Socket events are real: wait for them (Recorder::WaitFor,
// FakePeer::Receive) before advancing the clock.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/fake_clock.h"
#include "base/log_test_support.h"
#include "base/thread.h"
#include "sdk/p2p/async_udp_nat_socket.h"
#include "sdk/p2p/turn_message.h"

namespace tavrin::testing {

struct LocalAddr {
  rtc::SocketAddress source;
  rtc::SocketAddress address;
  int netType;
};

class NatRecorder : public rtc::SignalReceiver {
 public:
  void Attach(rtc::AsyncUdpNatSocket* s);

  std::vector<LocalAddr> localAddrs();
  std::vector<int> checkResults();
  std::vector<int> relayFailures();
  std::vector<std::vector<int32_t>> relayCheckResults();
  std::vector<std::string> packets();

  // Waits (real time, up to 10 s) until `done` holds over the recorder.
  bool WaitFor(const std::function<bool(NatRecorder&)>& done);

 private:
  void OnLocalAddr(rtc::AsyncUdpNatSocket*, const rtc::SocketAddress& source, const rtc::SocketAddress& address,
                   int netType);
  void OnCheck(rtc::AsyncUdpNatSocket*, int result);
  void OnRelayFailed(rtc::AsyncUdpNatSocket*, int reason);
  void OnRelayCheck(rtc::AsyncUdpNatSocket*, const std::vector<int32_t>* result);
  void OnPacket(rtc::AsyncUdpNatSocket*, const char* data, size_t size, const rtc::SocketAddress&,
                const rtc::PacketTime&);

  std::mutex mu_;  // guards everything below
  std::condition_variable changed_;
  uint64_t generation_ = 0;  // counts recorded signals
  std::vector<LocalAddr> localAddrs_;
  std::vector<int> checkResults_;
  std::vector<int> relayFailures_;
  std::vector<std::vector<int32_t>> relayCheckResults_;
  std::vector<std::string> packets_;
};

// A blocking UDP socket on a loopback address, used from the test thread.
class FakePeer {
 public:
  explicit FakePeer(const char* ip = "127.0.0.1");
  ~FakePeer();
  FakePeer(const FakePeer&) = delete;
  FakePeer& operator=(const FakePeer&) = delete;

  const rtc::SocketAddress& address() const { return address_; }
  void SendBytes(const std::string& bytes, const rtc::SocketAddress& to);
  void SendMessage(StunMessage& message, const rtc::SocketAddress& to);
  // One datagram within `timeoutMs`; false when none came.
  bool Receive(std::string* bytes, rtc::SocketAddress* from = nullptr, int timeoutMs = 5000);
  // One datagram decoded as a NAT message of either family.
  bool ReceiveMessage(TurnMessage* message, int timeoutMs = 5000);
  // Nothing arrives within `ms`.
  bool Quiet(int ms = 100);

 private:
  int fd_ = -1;
  rtc::SocketAddress address_;
};

class NatSocketFixture : public LogTest {
 public:
  NatSocketFixture();
  ~NatSocketFixture() override;
  void SetUp() override;

  // A socket on 127.0.0.1 run by the worker, its signals recorded.
  rtc::AsyncUdpNatSocket* MakeSocket(bool natMessages, bool relayMode, NatRecorder* recorder);
  // Runs `f` on the worker thread.
  void OnWorker(const std::function<void()>& f) { worker_.Invoke<void>(f); }
  rtc::SocketAddress LocalAddress(rtc::AsyncUdpNatSocket* s);
  // Moves the fake clock by `steps` × `ms`, letting each step's work finish.
  void Advance(int ms, int steps = 1);
  // Returns once every datagram `peer` sent to `s` before now was handled:
  // a data datagram from the same peer comes after them.
  void Sync(FakePeer& peer, rtc::AsyncUdpNatSocket* s, NatRecorder& recorder);
  bool Logged(const std::string& text);

  rtc::ScopedFakeClock clock_{100000};
  rtc::Thread worker_{"nat-worker"};
  rtc::NatRelayTables tables_;
  // Recorders live here, so they outlast the sockets (cleared first).
  NatRecorder rec_;
  NatRecorder rec2_;
  std::shared_ptr<CapturedLines> log_;
  std::vector<std::unique_ptr<rtc::AsyncUdpNatSocket>> sockets_;
  int syncs_ = 0;
};

}  // namespace tavrin::testing
