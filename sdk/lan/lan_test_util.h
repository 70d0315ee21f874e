// Test helpers for the LAN protocol: message arrays built element by
// element, datagrams built field by field (independently of LanWriter), a
// receive sink and a worker observer that record what they are given, and a
// plain UDP socket that plays a device or a client on loopback.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <initializer_list>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <variant>
#include <vector>

#include <msgpack/object.hpp>

#include "sdk/lan/factory_worker_observer.h"
#include "sdk/lan/lan_receive_handlers.h"

namespace tavrin::testing {

// One array element: a string or an integer.
using LanElement = std::variant<std::string, int64_t>;
struct El : LanElement {
  El(const char* s) : LanElement(std::string(s)) {}        // NOLINT: implicit by design
  El(std::string s) : LanElement(std::move(s)) {}          // NOLINT
  El(int64_t v) : LanElement(v) {}                         // NOLINT
  El(int v) : LanElement(static_cast<int64_t>(v)) {}       // NOLINT
};

// The packed array of the elements.
std::string PackArray(std::initializer_list<El> elements);
// The first object of `bytes`, owned by `handle`.
const msgpack::object& Unpack(const std::string& bytes, msgpack::object_handle& handle);

// Wire fields.
std::string Be16(uint16_t v);
std::string Be32(uint32_t v);
std::string Fixed(const std::string& text, size_t width);
// Magic, id, cid and (for ids with bit 0x1000) mac.
std::string Head(uint16_t id, const std::string& cid, const std::string& mac = {});

class RecordingSink : public LanReceiveSink {
 public:
  void DeliverLocalMsg(const rtc::SocketAddress& from, const std::string& packed) override {
    delivered.emplace_back(from, packed);
  }
  void RefreshDevice(const std::string& cid, const std::string& ip) override {
    refreshed.emplace_back(cid, ip);
  }
  bool IsFileRequestAddress(const std::string& cid, const std::string& ip) override {
    auto it = requestIps.find(cid);
    return it != requestIps.end() && it->second == ip;
  }

  std::vector<std::pair<rtc::SocketAddress, std::string>> delivered;
  std::vector<std::pair<std::string, std::string>> refreshed;
  std::map<std::string, std::string> requestIps;  // cid → where the file request went
};

}  // namespace tavrin::testing

namespace tavrin::testing {

// A plain blocking UDP socket for tests, standing in for a device or a
// client on a loopback address.
class TestUdpSocket {
 public:
  // Binds ip:port (port 0: a free one); `reuse` allows a shared broadcast bind.
  TestUdpSocket(const std::string& ip, uint16_t port, bool reuse = false);
  ~TestUdpSocket();
  TestUdpSocket(const TestUdpSocket&) = delete;
  TestUdpSocket& operator=(const TestUdpSocket&) = delete;

  bool ok() const { return fd_ >= 0; }
  uint16_t port() const { return port_; }
  rtc::SocketAddress address() const { return rtc::SocketAddress(ip_, port_); }
  void SendTo(const std::string& bytes, const rtc::SocketAddress& to);
  // The next datagram within timeoutMs (real time: it waits for the
  // network, not for a timer), or false.
  bool Receive(std::string* bytes, rtc::SocketAddress* from = nullptr, int timeoutMs = 5000);

 private:
  int fd_ = -1;
  std::string ip_;
  uint16_t port_ = 0;
};

}  // namespace tavrin::testing


namespace tavrin::testing {

// Polls a condition that a socket event makes true (bounded, real time).
template <class F>
bool Eventually(F&& condition, int timeoutMs = 5000) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

// Keeps every message the worker delivers; the waits are real time (for
// the network).
class RecordingObserver : public FactoryWorkerObserver {
 public:
  using Message = std::pair<rtc::SocketAddress, std::string>;
  void OnLocalMessage(const rtc::SocketAddress& from, const std::string& packed) override;
  // Every message so far, once at least `count` arrived or the time is up.
  std::vector<Message> WaitFor(size_t count, int timeoutMs = 5000);
  // The first message named `name` (from `fromIp` when given).
  bool WaitFor(const std::string& name, Message* out, int timeoutMs = 5000, const std::string& fromIp = {});
  size_t Count();

 private:
  std::mutex mutex_;  // guards messages_
  std::condition_variable changed_;
  std::vector<Message> messages_;
};

}  // namespace tavrin::testing
