// Messages that would cost many times their size to build, sent by a server
// over a real loopback connection: the client's memory stays bounded, the
// message is skipped, and the connection and the messages after it are kept.
// The byte sizes here are far beyond what the fuzz targets send.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/process_memory.h"
#include "base/thread.h"
#include "sdk/msg/msg_header.h"
#include "sdk/signal/loopback_listener.h"
#include "sdk/signal/msgpack_signal.h"

namespace tavrin {
namespace {

using testing::ListenOnLoopback;

// The bound stated for the client's peak memory over what it held before:
// the bytes of one value up to the wire bound (buffered, with the copy its
// growth makes) and the object bound, with room for the sanitizers' own use.
constexpr int64_t kPeakBoundKb = 320 << 10;

class IdObserver : public SignalObserver {
 public:
  void OnConnected(Signal*, int, const rtc::SocketAddress&) override {}
  void OnDisconnected(Signal*, int, int) override { disconnected = true; }
  void OnServerConnectionFailure(Signal*, int, int) override { disconnected = true; }
  void OnMessage(Signal*, int, const MsgHeader& header, const msgpack::object&) override {
    std::lock_guard<std::mutex> lock(mu);
    ids.push_back(header.msgId);
  }
  std::vector<int32_t> Ids() {
    std::lock_guard<std::mutex> lock(mu);
    return ids;
  }
  std::atomic<bool> disconnected{false};

 private:
  std::mutex mu;
  std::vector<int32_t> ids;  // guarded by mu
};

std::string Count32(unsigned char lead, uint32_t n) {
  std::string out(1, static_cast<char>(lead));
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>(n >> shift));
  return out;
}

// [1000, "", "", <container of `elements` zeros>]: 60 MB on the wire.
std::string Message(unsigned char lead, uint32_t elements, uint32_t bytes) {
  return std::string("\x94\xcd\x03\xe8\xa0\xa0", 6) + Count32(lead, elements) + std::string(bytes, '\0');
}

bool SendAll(int fd, const std::string& bytes) {
  for (size_t at = 0; at < bytes.size();) {
    const ssize_t n = send(fd, bytes.data() + at, bytes.size() - at, MSG_NOSIGNAL);
    if (n <= 0) return false;
    at += static_cast<size_t>(n);
  }
  return true;
}

TEST(SignalCostlyMessage, SixtyMegabyteMapAndArrayAreSkippedWithinTheMemoryBound) {
  const std::string next = PackMsgHeader(MsgHeader(1013));
  struct Case {
    const char* name;
    std::string message;
  };
  const Case cases[] = {
      {"map of 30,000,000 pairs", Message(0xdf, 30000000, 60000000)},
      {"array of 60,000,000 items", Message(0xdd, 60000000, 60000000)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    uint16_t port = 0;
    const int listenFd = ListenOnLoopback(&port);
    ASSERT_GE(listenFd, 0);
    std::atomic<bool> sent{false};
    std::thread server([&] {
      const int fd = accept(listenFd, nullptr, nullptr);
      if (fd < 0) return;
      sent = SendAll(fd, c.message) && SendAll(fd, next);
      char buf[256];
      while (recv(fd, buf, sizeof(buf), 0) > 0) {
      }
      close(fd);
    });

    rtc::Thread worker("WorkerThread");
    ASSERT_TRUE(worker.Start());
    IdObserver observer;
    auto signal = std::make_unique<MsgpackSignal>(0, &worker);
    signal->SetObserver(&observer);
    signal->EnableObjectLog(false);
    const int64_t beforeKb = ProcessRssKb();
    ResetProcessPeakRss();
    signal->Connect("127.0.0.1", port);
    for (int i = 0; i < 12000 && observer.Ids().empty() && !observer.disconnected; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    const int64_t peakKb = ProcessPeakRssKb() - beforeKb;
    EXPECT_EQ(observer.Ids(), (std::vector<int32_t>{1013})) << "only the message after it arrives";
    EXPECT_TRUE(signal->IsConnected());
    EXPECT_TRUE(sent);
    EXPECT_LE(peakKb, kPeakBoundKb) << "peak over what the client held before";
    std::printf("%s: client peak %lld KiB over %lld KiB before\n", c.name, static_cast<long long>(peakKb),
                static_cast<long long>(beforeKb));
    signal.reset();
    worker.Stop();
    server.join();
    close(listenFd);
  }
}

}  // namespace
}  // namespace tavrin
