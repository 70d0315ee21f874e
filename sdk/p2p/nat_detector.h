// NatDetector: finds how this client's NAT maps its UDP port and which relay
// (address, port) pairs are reachable. Each detection runs a fresh relay-check
// socket over the shared relay tables; answers fill a fixed table of mapped
// addresses (row-major by relay), and the end handler ranks the pairs by how
// early their relay first answered. Everything runs on the worker thread.
//
// Invariants: every index into the mapped table and the mask is below
// relays × ports, which never exceeds kMaxRelays × kMaxPorts; relays beyond
// kMaxRelays and ports beyond kMaxPorts are dropped from the detection.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "base/ip_address.h"
#include "base/message_handler.h"
#include "base/signal_slot.h"
#include "base/socket_address.h"
#include "sdk/p2p/async_udp_nat_socket.h"
#include "sdk/p2p/nat_relay_tables.h"

namespace tavrin {

class NatDetector : public rtc::MessageHandler, public rtc::SignalReceiver {
 public:
  static constexpr size_t kMaxRelays = 64;
  static constexpr size_t kMaxPorts = 16;
  enum : uint32_t { MSG_START_SOCKET = 0 };

  // `tables` (not owned) is where the socket runs its relay check.
  NatDetector(rtc::Thread* thread, std::vector<rtc::IPAddress> relays, std::vector<uint16_t> ports,
              rtc::NatRelayTables* tables);
  ~NatDetector() override;

  // Replaces the lists the next detection uses.
  void SetRelayList(std::vector<rtc::IPAddress> relays, std::vector<uint16_t> ports);
  void CheckNatType();
  void Stop();
  bool running() const { return running_; }
  const std::vector<rtc::IPAddress>& relays() const { return relays_; }
  const std::vector<uint16_t>& ports() const { return ports_; }

  void OnMessage(rtc::Message* msg) override;

  // (detector, natType, relays that answered in order, ports, ranked mask).
  rtc::Signal<NatDetector*, int, const std::vector<rtc::IPAddress>&, const std::vector<uint16_t>&,
              const std::vector<int>&>
      SignalResult;
  rtc::Signal<NatDetector*> SignalFailure;

 private:
  void StartSocket();
  void OnLocalAddr(rtc::AsyncUdpNatSocket* s, const rtc::SocketAddress& from, const rtc::SocketAddress& mapped,
                   int netType);
  void OnRelayCheckFinished(rtc::AsyncUdpNatSocket* s, const std::vector<int32_t>* mask);
  void CloseSocket();

  rtc::Thread* thread_;
  rtc::NatRelayTables* tables_;
  std::vector<rtc::IPAddress> relays_;
  std::vector<uint16_t> ports_;
  std::vector<rtc::IPAddress> responded_;
  std::array<rtc::SocketAddress, kMaxRelays * kMaxPorts> mapped_;
  bool running_ = false;
  std::unique_ptr<rtc::AsyncUdpNatSocket> socket_;
};

}  // namespace tavrin
