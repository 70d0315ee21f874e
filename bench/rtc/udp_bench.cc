// UDP over loopback: datagrams per second through AsyncUdpSocket (send on
// the owning thread, receive through SignalReadPacket on a Thread) against a
// bare sendto/recvfrom pair, with the same in-flight window in both.
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <thread>

#include "base/async_udp_socket.h"
#include "base/thread.h"
#include "bench_util.h"

using namespace tavrin::rtc;

namespace {

constexpr int kDatagrams = 200000;
constexpr int kSize = 200;      // a typical media datagram
constexpr int kWindow = 256;    // in flight at most, so the kernel drops none
constexpr int kRounds = 5;
constexpr int kBuffer = 4 << 20;

class Sink : public SignalReceiver {
 public:
  void OnPacket(AsyncUdpSocket*, const char*, size_t, const SocketAddress&, const PacketTime&) {
    received.fetch_add(1, std::memory_order_release);
  }
  std::atomic<int> received{0};
};

// Sends kDatagrams, keeping at most kWindow ahead of `received`.
template <class Send>
void Blast(std::atomic<int>& received, Send send) {
  char payload[kSize];
  std::memset(payload, 0x5A, sizeof(payload));
  bench::BlastWindowed(kDatagrams, kWindow, received, payload, send);
}

}  // namespace

int main() {
  // Ours: receiver on its own Thread, sender on this (wrapped) thread.
  Thread rx("bench-rx");
  rx.Start();
  Thread self("bench-tx");
  self.WrapCurrent([] {});
  Sink sink;
  auto receiver = rx.Invoke<std::unique_ptr<AsyncUdpSocket>>([&] {
    auto s = AsyncUdpSocket::Create(&rx);
    s->SetOption(SocketOption::kRcvBuf, kBuffer);
    s->Bind(SocketAddress("127.0.0.1", 0));
    s->SignalReadPacket.Connect(&sink, &Sink::OnPacket);
    return s;
  });
  const SocketAddress to = rx.Invoke<SocketAddress>([&] { return receiver->GetLocalAddress(); });
  auto sender = AsyncUdpSocket::Create(&self);
  sender->SetOption(SocketOption::kSndBuf, kBuffer);

  // Reference: blocking sendto and a thread in a recvfrom loop.
  const int bareRx = ::socket(AF_INET, SOCK_DGRAM, 0);
  const int bareTx = ::socket(AF_INET, SOCK_DGRAM, 0);
  ::setsockopt(bareRx, SOL_SOCKET, SO_RCVBUF, &kBuffer, sizeof(kBuffer));
  ::setsockopt(bareTx, SOL_SOCKET, SO_SNDBUF, &kBuffer, sizeof(kBuffer));
  sockaddr_in bareAddr{};
  bareAddr.sin_family = AF_INET;
  bareAddr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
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

  auto [oursS, bareS] = bench::Compare(
      "UDP loopback", kRounds,
      [&] {
        sink.received = 0;
        Blast(sink.received, [&](const char* p) { return sender->SendTo(p, kSize, to) == kSize; });
      },
      [&] {
        bareReceived = 0;
        Blast(bareReceived, [&](const char* p) {
          return ::sendto(bareTx, p, kSize, 0, reinterpret_cast<sockaddr*>(&bareAddr), sizeof(bareAddr)) == kSize;
        });
      });
  std::printf("UDP loopback, %d-byte datagrams: socket layer %.0f dgram/s, bare sendto/recvfrom %.0f dgram/s, ratio of medians %.2f\n",
              kSize, kDatagrams / oursS, kDatagrams / bareS, bareS / oursS);

  stop = true;
  ::sendto(bareTx, "x", 1, 0, reinterpret_cast<sockaddr*>(&bareAddr), sizeof(bareAddr));  // wake the reader
  bareReader.join();
  ::close(bareRx);
  ::close(bareTx);
  sender.reset();
  rx.Invoke<void>([&] { receiver.reset(); });
  self.UnwrapCurrent();
  return 0;
}
