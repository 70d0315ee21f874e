// Tests of NtpClient against stand-in time servers on 127.0.0.1, with the
// fake clock driving the half-hourly queries and the answer window.
#include "sdk/net/ntp_client.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "base/fake_clock.h"
#include "base/ip_address.h"
#include "base/log_test_support.h"

namespace tavrin {
namespace {

// 2026-01-01 00:00:00 UTC in NTP seconds and in Unix seconds.
constexpr uint32_t kNtpSeconds = 3976214400u;
constexpr int kUnixSeconds = 1767225600;

// A UDP time server on 127.0.0.1 that the test answers through.
class StandInTimeServer {
 public:
  StandInTimeServer() {
    fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
  }
  ~StandInTimeServer() { ::close(fd_); }
  NtpServerEntry Entry() const { return {"127.0.0.1", std::to_string(port_)}; }

  // The next request, and who sent it; empty when none came.
  std::string WaitRequest() {
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, 10000) <= 0) return {};
    char buffer[2048];
    socklen_t length = sizeof client_;
    ssize_t n = ::recvfrom(fd_, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&client_), &length);
    return n > 0 ? std::string(buffer, static_cast<size_t>(n)) : std::string();
  }
  bool HasDatagram() const {
    pollfd p{fd_, POLLIN, 0};
    return ::poll(&p, 1, 0) > 0;
  }
  // Sends to the client of the last request (or of `other`'s last request).
  void Send(const std::string& datagram, const StandInTimeServer* other = nullptr) {
    const sockaddr_in& to = other ? other->client_ : client_;
    ::sendto(fd_, datagram.data(), datagram.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
  }

 private:
  int fd_ = -1;
  uint16_t port_ = 0;
  sockaddr_in client_{};
};

std::string Answer(uint32_t seconds, uint8_t first = 0x24, size_t size = 48) {
  std::string packet(48, '\0');
  packet[0] = static_cast<char>(first);  // version 4, server mode
  for (int k = 0; k < 4; ++k) packet[40 + k] = static_cast<char>(seconds >> (24 - 8 * k));
  packet.resize(size);
  return packet;
}

class RecordingObserver : public NtpObserver {
 public:
  void OnNtpTime(int seconds) override {
    std::lock_guard<std::mutex> lock(mutex_);
    times_.push_back(seconds);
    changed_.notify_all();
  }
  // Waits until `count` reports arrived; returns them.
  std::vector<int> WaitFor(size_t count) {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait_for(lock, std::chrono::seconds(10), [&] { return times_.size() >= count; });
    return times_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<int> times_;
};

class NtpClientTest : public testing::LogTest {
 protected:
  // Waits until a log line holds `text` `count` times.
  bool WaitForLog(const std::string& text, size_t count = 1) {
    for (int k = 0; k < 2000; ++k) {
      size_t seen = 0;
      for (const std::string& line : lines_->Lines()) seen += line.find(text) != std::string::npos;
      if (seen >= count) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
  }
  void SetUp() override {
    LogTest::SetUp();
    lines_ = Capture(LS_INFO);
  }
  std::shared_ptr<testing::CapturedLines> lines_;
  RecordingObserver observer_;
};

// The first valid answer of each query is reported as Unix seconds, the
// second of the same query is not; half an hour later the next query
// reports again. Clocks past 2^31 and 2^32 ms make no difference.
TEST_F(NtpClientTest, ReportsTheFirstValidAnswerOfEachQuery) {
  for (int64_t start : {int64_t{10'000'000}, (int64_t{1} << 31) + 1000, (int64_t{1} << 32) + 1000}) {
    SCOPED_TRACE(start);
    rtc::ScopedFakeClock clock(start);
    StandInTimeServer first;
    StandInTimeServer second;
    RecordingObserver observer;
    NtpClient client({first.Entry(), second.Entry()});
    client.SetObserver(&observer);

    const std::string request = first.WaitRequest();
    ASSERT_EQ(request.size(), 48u);
    EXPECT_EQ(request[0], 0x08);
    EXPECT_EQ(request.substr(1), std::string(47, '\0'));
    ASSERT_EQ(second.WaitRequest().size(), 48u);
    first.Send(Answer(kNtpSeconds));
    second.Send(Answer(kNtpSeconds + 7));
    ASSERT_TRUE(WaitForLog("msg from 127.0.0.1:", 2));
    EXPECT_EQ(observer.WaitFor(1), std::vector<int>{kUnixSeconds});

    clock.AdvanceMs(NtpClient::kQueryIntervalMs);
    ASSERT_EQ(second.WaitRequest().size(), 48u);
    second.Send(Answer(kNtpSeconds + 1800));
    EXPECT_EQ(observer.WaitFor(2), (std::vector<int>{kUnixSeconds, kUnixSeconds + 1800}));
  }
}

// Each bad datagram comes before a good answer from the asked server: had
// the bad one been taken, it would have been the one reported.
TEST_F(NtpClientTest, DropsWhatIsNotAWholeTimelyServerAnswer) {
  struct Case {
    const char* name;
    std::string datagram;
    bool fromStranger;
  };
  const Case cases[] = {
      {"4-byte time-protocol answer", Answer(kNtpSeconds + 5, 0x24, 4), false},
      {"44 bytes", Answer(kNtpSeconds + 5, 0x24, 44), false},
      {"seconds 0", Answer(0), false},
      {"seconds 0xFFFFFFFF", Answer(0xFFFFFFFFu), false},
      {"client mode", Answer(kNtpSeconds + 5, 0x23), false},
      {"address not asked", Answer(kNtpSeconds + 5), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    rtc::ScopedFakeClock clock(10'000'000);
    StandInTimeServer asked;
    StandInTimeServer stranger;
    RecordingObserver observer;
    NtpClient client({asked.Entry()});
    client.SetObserver(&observer);
    ASSERT_EQ(asked.WaitRequest().size(), 48u);
    if (c.fromStranger)
      stranger.Send(c.datagram, &asked);
    else
      asked.Send(c.datagram);
    asked.Send(Answer(kNtpSeconds));
    EXPECT_EQ(observer.WaitFor(1), std::vector<int>{kUnixSeconds});
  }
}

TEST_F(NtpClientTest, AnswerAfterTheWindowIsDroppedAndTheNextQueryReports) {
  rtc::ScopedFakeClock clock(10'000'000);
  StandInTimeServer server;
  NtpClient client({server.Entry()});
  client.SetObserver(&observer_);
  ASSERT_EQ(server.WaitRequest().size(), 48u);
  clock.AdvanceMs(NtpClient::kAnswerWindowMs + 1);
  server.Send(Answer(kNtpSeconds + 9));
  ASSERT_TRUE(WaitForLog("result too late,dropped"));

  clock.AdvanceMs(NtpClient::kQueryIntervalMs - NtpClient::kAnswerWindowMs - 1);
  ASSERT_EQ(server.WaitRequest().size(), 48u);
  clock.AdvanceMs(NtpClient::kAnswerWindowMs);  // exactly at the limit: still in time
  server.Send(Answer(kNtpSeconds));
  EXPECT_EQ(observer_.WaitFor(1), std::vector<int>{kUnixSeconds});
}

TEST_F(NtpClientTest, UnresolvableNamesAreSkippedAndNamesResolveToTheirAddress) {
  rtc::ScopedFakeClock clock(10'000'000);
  StandInTimeServer server;
  auto resolver = [](std::string_view host, int, std::vector<rtc::IPAddress>* out) {
    if (host != "time.test") return ENOENT;
    out->push_back(rtc::IPAddress(INADDR_LOOPBACK));
    return 0;
  };
  NtpClient client({{"nowhere.test", "123"}, {"time.test", server.Entry().port}, {"127.0.0.1", "x"}}, resolver);
  client.SetObserver(&observer_);
  ASSERT_EQ(server.WaitRequest().size(), 48u);
  server.Send(Answer(kNtpSeconds));
  EXPECT_EQ(observer_.WaitFor(1), std::vector<int>{kUnixSeconds});
  EXPECT_TRUE(WaitForLog("NTPC|failed to resolve:nowhere.test:123"));
}

// Within the first 10 minutes after the clock's start nothing is reported
// (the gate counts from 0); a stopped client asks no more.
TEST_F(NtpClientTest, ReportGateAndStop) {
  rtc::ScopedFakeClock clock(1000);
  StandInTimeServer server;
  NtpClient client({server.Entry()});
  client.SetObserver(&observer_);
  ASSERT_EQ(server.WaitRequest().size(), 48u);
  server.Send(Answer(kNtpSeconds));
  ASSERT_TRUE(WaitForLog("msg from"));
  clock.AdvanceMs(NtpClient::kQueryIntervalMs);
  ASSERT_EQ(server.WaitRequest().size(), 48u);
  server.Send(Answer(kNtpSeconds + 1));
  EXPECT_EQ(observer_.WaitFor(1), std::vector<int>{kUnixSeconds + 1});

  client.Stop();
  rtc::RunUntilIdle();
  clock.AdvanceMs(2 * NtpClient::kQueryIntervalMs);
  EXPECT_FALSE(server.HasDatagram());
}

TEST(NtpServerTableTest, ShippedTableHasItsShapeOrderAndPorts) {
  const std::vector<NtpServerEntry> table = ShippedNtpServers("time.service.test", "cloud.service.test");
  ASSERT_EQ(table.size(), kNtpServerTableSize);
  for (size_t k = 0; k < 11; ++k) {
    rtc::IPAddress ip;
    EXPECT_EQ(rtc::IPFromString(table[k].host, &ip), k < 2) << table[k].host;
    EXPECT_EQ(table[k].port, "123");
  }
  const char* ports[] = {"123", "37", "1037"};
  for (size_t k = 0; k < 3; ++k) {
    EXPECT_EQ(table[11 + k].host, "time.service.test");
    EXPECT_EQ(table[14 + k].host, "cloud.service.test");
    EXPECT_EQ(table[11 + k].port, ports[k]);
    EXPECT_EQ(table[14 + k].port, ports[k]);
  }
}

}  // namespace
}  // namespace tavrin
