// The NAT socket's receive path: media datagrams per second through
// AsyncUdpNatSocket (one read per event, both probes, delivery on
// SignalReadPacket) against a bare recvfrom loop, with the same sender and
// in-flight window in both, in the same run.
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <thread>

#include "base/thread.h"
#include "bench/rtc/bench_util.h"
#include "sdk/p2p/async_udp_nat_socket.h"

using namespace tavrin::rtc;

namespace {

constexpr int kDatagrams = 200000;
constexpr int kSize = 200;    // a typical media datagram
constexpr int kWindow = 256;  // in flight at most, so the kernel drops none
constexpr int kRounds = 5;
constexpr int kBuffer = 4 << 20;

class Sink : public SignalReceiver {
 public:
  void OnPacket(AsyncUdpNatSocket*, const char*, size_t, const SocketAddress&, const PacketTime&) {
    received.fetch_add(1, std::memory_order_release);
  }
  std::atomic<int> received{0};
};

// Sends kDatagrams from `fd` to `to`, keeping at most kWindow ahead.
void Blast(int fd, const sockaddr_in& to, std::atomic<int>& received) {
  char payload[kSize];
  std::memset(payload, 0x5A, sizeof(payload));
  payload[0] = 0x40;  // channel 0x4001, video
  payload[1] = 0x01;
  payload[2] = 1;
  payload[3] = 0;
  bench::BlastWindowed(kDatagrams, kWindow, received, payload, [&](const char* data) {
    return ::sendto(fd, data, kSize, 0, reinterpret_cast<const sockaddr*>(&to), sizeof(to)) == kSize;
  });
}

sockaddr_in Loopback(uint16_t port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(port);
  return a;
}

}  // namespace

int main() {
  Thread rx("bench-rx");
  rx.Start();
  NatRelayTables tables;
  Sink sink;
  auto socket = rx.Invoke<std::unique_ptr<AsyncUdpNatSocket>>([&] {
    auto s = AsyncUdpNatSocket::Create(&rx, true, true, &tables);
    s->SetOption(SocketOption::kRcvBuf, kBuffer);
    s->Bind(SocketAddress("127.0.0.1", 0));
    s->SignalReadPacket.Connect(&sink, &Sink::OnPacket);
    return s;
  });
  const uint16_t natPort = rx.Invoke<uint16_t>([&] { return socket->GetLocalAddress().port(); });

  const int tx = ::socket(AF_INET, SOCK_DGRAM, 0);
  ::setsockopt(tx, SOL_SOCKET, SO_SNDBUF, &kBuffer, sizeof(kBuffer));
  const int bareRx = ::socket(AF_INET, SOCK_DGRAM, 0);
  ::setsockopt(bareRx, SOL_SOCKET, SO_RCVBUF, &kBuffer, sizeof(kBuffer));
  sockaddr_in bareAddr = Loopback(0);
  ::bind(bareRx, reinterpret_cast<sockaddr*>(&bareAddr), sizeof(bareAddr));
  socklen_t len = sizeof(bareAddr);
  ::getsockname(bareRx, reinterpret_cast<sockaddr*>(&bareAddr), &len);
  std::atomic<int> bareReceived{0};
  std::atomic<bool> stop{false};
  std::thread bareReader([&] {
    char buf[65536];
    while (!stop.load()) {
      sockaddr_in from{};
      socklen_t fl = sizeof(from);
      if (::recvfrom(bareRx, buf, sizeof(buf), 0, reinterpret_cast<sockaddr*>(&from), &fl) >= 0) {
        bareReceived.fetch_add(1, std::memory_order_release);
      }
    }
  });

  const sockaddr_in natAddr = Loopback(natPort);
  auto [oursS, bareS] = bench::Compare(
      "NAT socket receive path", kRounds,
      [&] {
        sink.received = 0;
        Blast(tx, natAddr, sink.received);
      },
      [&] {
        bareReceived = 0;
        Blast(tx, bareAddr, bareReceived);
      });
  std::printf("NAT socket receive path, %d-byte media datagrams: %.0f dgram/s, bare recvfrom %.0f dgram/s, ratio of medians %.2f\n",
              kSize, kDatagrams / oursS, kDatagrams / bareS, bareS / oursS);

  stop = true;
  ::sendto(tx, "x", 1, 0, reinterpret_cast<const sockaddr*>(&bareAddr), sizeof(bareAddr));  // wake the reader
  bareReader.join();
  ::close(bareRx);
  ::close(tx);
  rx.Invoke<void>([&] { socket.reset(); });
  return 0;
}
