// NAT socket test helpers.
#include "sdk/p2p/nat_socket_test_support.h"

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>

namespace tavrin::testing {

using rtc::AsyncUdpNatSocket;
using rtc::SocketAddress;

// Handlers and getters can run on different threads, the worker that runs the socket and the test
// thread, so each of them takes mu_.
void NatRecorder::Attach(AsyncUdpNatSocket* s) {
  s->SignalLocalAddrReady.Connect(this, &NatRecorder::OnLocalAddr);
  s->SignalCheckNetComplete.Connect(this, &NatRecorder::OnCheck);
  s->SignalRelayFailed.Connect(this, &NatRecorder::OnRelayFailed);
  s->SignalRelayCheckFinished.Connect(this, &NatRecorder::OnRelayCheck);
  s->SignalReadPacket.Connect(this, &NatRecorder::OnPacket);
}

// Notified under the lock: a waiter that then sees the change may destroy
// the recorder, which must not still be inside notify_all.
#define RECORD(member, value)         \
  std::lock_guard<std::mutex> l(mu_); \
  member.push_back(value);            \
  ++generation_;                      \
  changed_.notify_all()

void NatRecorder::OnLocalAddr(AsyncUdpNatSocket*, const SocketAddress& source, const SocketAddress& address,
                              int netType) {
  RECORD(localAddrs_, (LocalAddr{source, address, netType}));
}
void NatRecorder::OnCheck(AsyncUdpNatSocket*, int result) { RECORD(checkResults_, result); }
void NatRecorder::OnRelayFailed(AsyncUdpNatSocket*, int reason) { RECORD(relayFailures_, reason); }
// Stores a copy of the vector rather than the pointer, so the result stays readable after the
// signal returns.
void NatRecorder::OnRelayCheck(AsyncUdpNatSocket*, const std::vector<int32_t>* result) {
  RECORD(relayCheckResults_, *result);
}
void NatRecorder::OnPacket(AsyncUdpNatSocket*, const char* data, size_t size, const SocketAddress&,
                           const rtc::PacketTime&) {
  // Each datagram is kept as a string, which is how Sync finds its token.
  RECORD(packets_, std::string(data, size));
}
#undef RECORD

#define GETTER(type, name)               \
  type NatRecorder::name() {             \
    std::lock_guard<std::mutex> l(mu_);  \
    return name##_;                      \
  }
// Each getter returns a copy taken under mu_. WaitFor predicates call these getters, so WaitFor
// never evaluates a predicate while holding mu_, since std::mutex is not recursive.
GETTER(std::vector<LocalAddr>, localAddrs)
GETTER(std::vector<int>, checkResults)
GETTER(std::vector<int>, relayFailures)
GETTER(std::vector<std::vector<int32_t>>, relayCheckResults)
GETTER(std::vector<std::string>, packets)
#undef GETTER

bool NatRecorder::WaitFor(const std::function<bool(NatRecorder&)>& done) {
  // Uses real steady time, not the fake clock, which moves only through Advance.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  for (;;) {
    uint64_t seen;
    {
      std::lock_guard<std::mutex> l(mu_);
      // Read before done() runs, so a signal recorded while done() checks bumps generation_ and
      // the wait below returns at once instead of missing it.
      seen = generation_;
    }
    if (done(*this)) return true;
    std::unique_lock<std::mutex> l(mu_);
    // wait_until with a predicate returns false only at the deadline with generation_ still equal
    // to seen.
    if (!changed_.wait_until(l, deadline, [&] { return generation_ != seen; })) {
      l.unlock();
      // Unlocked first because done() calls the locking getters; one last check after the timeout
      // decides the result.
      return done(*this);
    }
  }
}

// Binding to port 0 lets the kernel choose the port, and getsockname reads the chosen port back
// into address_.
FakePeer::FakePeer(const char* ip) {
  fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_storage ss{};
  const socklen_t len = SocketAddress(ip, 0).ToSockAddrStorage(&ss);
  ::bind(fd_, reinterpret_cast<sockaddr*>(&ss), len);
  socklen_t got = sizeof(ss);
  ::getsockname(fd_, reinterpret_cast<sockaddr*>(&ss), &got);
  address_.FromSockAddr(reinterpret_cast<sockaddr*>(&ss), got);
}

FakePeer::~FakePeer() { ::close(fd_); }

void FakePeer::SendBytes(const std::string& bytes, const SocketAddress& to) {
  sockaddr_storage ss{};
  const socklen_t len = to.ToSockAddrStorage(&ss);
  ::sendto(fd_, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&ss), len);
}

// Nothing is sent when Encode fails.
void FakePeer::SendMessage(StunMessage& message, const SocketAddress& to) {
  char buf[AsyncUdpNatSocket::kEncodeBufferSize];
  size_t n = 0;
  if (message.Encode(buf, sizeof(buf), &n)) SendBytes(std::string(buf, n), to);
}

bool FakePeer::Receive(std::string* bytes, SocketAddress* from, int timeoutMs) {
  pollfd p{fd_, POLLIN, 0};
  // poll returns 0 on timeout and −1 on error; both count as nothing received.
  if (::poll(&p, 1, timeoutMs) <= 0) return false;
  // 65536 bytes exceeds any UDP payload, so a datagram is not cut short.
  char buf[65536];
  sockaddr_storage ss{};
  socklen_t len = sizeof(ss);
  const ssize_t n = ::recvfrom(fd_, buf, sizeof(buf), 0, reinterpret_cast<sockaddr*>(&ss), &len);
  if (n < 0) return false;
  bytes->assign(buf, static_cast<size_t>(n));
  if (from) from->FromSockAddr(reinterpret_cast<sockaddr*>(&ss), len);
  return true;
}

// Consumes one datagram whether or not it decodes; false covers both a timeout and bytes that do
// not decode.
bool FakePeer::ReceiveMessage(TurnMessage* message, int timeoutMs) {
  std::string bytes;
  return Receive(&bytes, nullptr, timeoutMs) && message->Decode(bytes.data(), bytes.size());
}

// A datagram that arrives within ms is consumed and is gone for later Receive calls.
bool FakePeer::Quiet(int ms) {
  std::string bytes;
  return !Receive(&bytes, nullptr, ms);
}

NatSocketFixture::NatSocketFixture() { worker_.Start(); }

void NatSocketFixture::SetUp() {
  LogTest::SetUp();
  log_ = Capture(LS_INFO);
}

NatSocketFixture::~NatSocketFixture() {
  // Sockets are destroyed on the worker, where they were created, before the worker stops. rec_
  // and rec2_ are members and so outlive them.
  OnWorker([&] { sockets_.clear(); });
  worker_.Stop();
}

AsyncUdpNatSocket* NatSocketFixture::MakeSocket(bool natMessages, bool relayMode, NatRecorder* recorder) {
  AsyncUdpNatSocket* out = nullptr;
  OnWorker([&] {
    // Returns nullptr when Create fails or Bind is nonzero. The recorder is attached within the
    // same worker task, so the worker handles nothing for this socket first.
    auto s = AsyncUdpNatSocket::Create(&worker_, natMessages, relayMode, &tables_);
    if (s == nullptr || s->Bind(SocketAddress("127.0.0.1", 0)) != 0) return;
    if (recorder) recorder->Attach(s.get());
    out = s.get();
    sockets_.push_back(std::move(s));
  });
  return out;
}

SocketAddress NatSocketFixture::LocalAddress(AsyncUdpNatSocket* s) {
  SocketAddress a;
  OnWorker([&] { a = s->GetLocalAddress(); });
  return a;
}

void NatSocketFixture::Advance(int ms, int steps) {
  // Advance(100, 3) makes three 100 ms moves rather than one 300 ms jump.
  for (int i = 0; i < steps; ++i) clock_.AdvanceMs(ms);
}

void NatSocketFixture::Sync(FakePeer& peer, AsyncUdpNatSocket* s, NatRecorder& recorder) {
  // syncs_ makes each token unique. "sync1" is 5 bytes, shorter than a 20-byte header, so neither
  // probe takes it and it is passed on as packet data.
  const std::string token = "sync" + std::to_string(++syncs_);
  peer.SendBytes(token, LocalAddress(s));
  const bool synced = recorder.WaitFor([&](NatRecorder& r) {
    const auto p = r.packets();
    return std::find(p.begin(), p.end(), token) != p.end();
  });
  EXPECT_TRUE(synced) << "the socket did not hand on " << token;
}

bool NatSocketFixture::Logged(const std::string& text) {
  for (const std::string& line : log_->Lines()) {
    if (line.find(text) != std::string::npos) return true;
  }
  return false;
}

}  // namespace tavrin::testing
