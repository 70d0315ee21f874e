// The worker on loopback: the broadcast cycle on the fake clock, presence
// and its 10 s window, the send path (order, device-table routing, the
// stops), direct play, the receive path through a real socket, the
// factory-mode TCP stream, and Release.
#include "sdk/lan/factory_worker.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>

#include <utility>
#include <vector>

#include "base/fake_clock.h"
#include "base/log_sampler.h"
#include "base/log_test_support.h"
#include "sdk/lan/lan_test_util.h"

namespace tavrin {
namespace {

using testing::Be32;
using testing::Fixed;
using testing::Head;
using testing::PackArray;
using testing::Eventually;
using testing::TestUdpSocket;

class FactoryWorkerTest : public testing::LogTest {
 protected:
  void SetUp() override {
    LogTest::SetUp();
    lines_ = Capture(LS_INFO);
    ASSERT_TRUE(broadcast_.ok() && device1_.ok() && device2_.ok() && client_.ok());
  }
  void TearDown() override {
    worker_.reset();
    LogTest::TearDown();
  }

  FactoryWorkerSettings Settings(int mode) {
    FactoryWorkerSettings s = FactoryWorkerSettings::ForMode(mode);
    s.bindAddress = "127.0.0.1";
    s.udpPort = 0;
    s.tcpPort = 0;
    s.broadcastAddress = "127.255.255.255";
    s.devicePort = broadcast_.port();
    s.tablePort = device1_.port();  // both devices listen on the same port
    return s;
  }
  void Start(int mode = 0) {
    worker_ = std::make_unique<FactoryWorker>(mode, Settings(mode));
    worker_->SetObserver(&observer_);
    ASSERT_TRUE(worker_->Initialize());
    ASSERT_TRUE(Eventually([&] { return !worker_->LocalUdpAddress().IsNil(); }));
    rtc::RunUntilIdle();
    std::string ping;
    while (broadcast_.Receive(&ping, nullptr, 0)) {
    }
  }
  // Makes `device` known under cid through an f_ping_ack.
  void Announce(TestUdpSocket& device, const std::string& cid) {
    device.SendTo(Head(0x100E, cid, "m") + Fixed("", 16), worker_->LocalUdpAddress());
    ASSERT_TRUE(Eventually([&] { return worker_->IsLanOnline(cid); }));
  }
  bool Logged(const std::string& text) {
    for (const std::string& line : lines_->Lines()) {
      if (line.find(text) != std::string::npos) return true;
    }
    return false;
  }
  // Datagrams that reach `socket` within a short real-time wait.
  static std::vector<std::string> Drain(TestUdpSocket& socket, int firstWaitMs = 2000) {
    std::vector<std::string> out;
    std::string bytes;
    int wait = firstWaitMs;
    while (socket.Receive(&bytes, nullptr, wait)) {
      out.push_back(bytes);
      wait = 200;
    }
    return out;
  }

  rtc::ScopedFakeClock clock_;
  TestUdpSocket broadcast_{"127.255.255.255", 0, true};
  TestUdpSocket device1_{"127.0.0.2", broadcast_.port()};
  TestUdpSocket device2_{"127.0.0.3", broadcast_.port()};
  TestUdpSocket client_{"127.0.0.1", 0};
  testing::RecordingObserver observer_;
  std::unique_ptr<FactoryWorker> worker_;
  std::shared_ptr<testing::CapturedLines> lines_;
};

TEST_F(FactoryWorkerTest, BroadcastsThreeCopiesEveryTwoSeconds) {
  worker_ = std::make_unique<FactoryWorker>(0, Settings(0));
  worker_->SetObserver(&observer_);
  ASSERT_TRUE(worker_->Initialize());
  std::string bytes;
  ASSERT_TRUE(broadcast_.Receive(&bytes));
  EXPECT_EQ(bytes, Head(0x1004, "", ""));
  EXPECT_EQ(bytes.size(), 38u);
  rtc::RunUntilIdle();
  EXPECT_FALSE(broadcast_.Receive(&bytes, nullptr, 0));
  clock_.AdvanceMs(199);
  EXPECT_FALSE(broadcast_.Receive(&bytes, nullptr, 0));
  clock_.AdvanceMs(1);
  EXPECT_TRUE(broadcast_.Receive(&bytes, nullptr, 0));
  clock_.AdvanceMs(200);
  EXPECT_TRUE(broadcast_.Receive(&bytes, nullptr, 0));
  clock_.AdvanceMs(1599);
  EXPECT_FALSE(broadcast_.Receive(&bytes, nullptr, 0));
  clock_.AdvanceMs(1);  // the next cycle
  EXPECT_TRUE(broadcast_.Receive(&bytes, nullptr, 0));
  clock_.AdvanceMs(10000);
  // 2200 and 2400, four whole cycles, and the first copy at 12000.
  EXPECT_EQ(Drain(broadcast_, 0).size(), 2u + 4 * 3 + 1);
}

TEST_F(FactoryWorkerTest, PresenceLastsTenSecondsFromTheLastAnswer) {
  Start();
  EXPECT_FALSE(worker_->IsLanOnline("cam1"));
  Announce(device1_, "cam1");
  clock_.AdvanceMs(9999);
  EXPECT_TRUE(worker_->IsLanOnline("cam1"));
  clock_.AdvanceMs(1);
  EXPECT_FALSE(worker_->IsLanOnline("cam1"));
  Announce(device2_, "cam1");  // heard again, from another address
  EXPECT_TRUE(worker_->IsLanOnline("cam1"));
  worker_->SendFPlay("cam1", 1500);
  std::string bytes;
  ASSERT_TRUE(device2_.Receive(&bytes));
  EXPECT_EQ(bytes, Head(0x1007, "cam1", "") + Fixed("1500:1500", 256));
}

TEST_F(FactoryWorkerTest, DirectPlayGoesToTheDevicesAddress) {
  Start();
  Announce(device1_, "cam1");
  Announce(device2_, "cam2");
  worker_->SendFPlay("cam2", 2000);
  worker_->SendFPlayStop("cam2");
  worker_->SendFPlay("unknown", 2000);  // nothing, no log
  const auto atDevice2 = Drain(device2_);
  ASSERT_EQ(atDevice2.size(), 2u);
  EXPECT_EQ(atDevice2[0], Head(0x1007, "cam2", "") + Fixed("2000:2000", 256));
  EXPECT_EQ(atDevice2[1], Head(0x1008, "cam2", ""));
  EXPECT_TRUE(Drain(device1_, 200).empty());
  EXPECT_TRUE(Logged("FactoryWorker|send fplay to:cam2, ip:127.0.0.3"));
  EXPECT_TRUE(Logged("FactoryWorker|send fplay_stop to:cam2, ip:127.0.0.3"));
  EXPECT_FALSE(Logged("unknown"));
}

TEST_F(FactoryWorkerTest, SendFactoryMsgSendsEachArrayInOrder) {
  Start();
  Announce(device1_, "cam1");
  const rtc::SocketAddress to = client_.address();
  worker_->SendFactoryMsg(to, PackArray({"ping"}) + PackArray({"f_ping"}) + PackArray({"hello", 1}));
  // The file-transfer request goes to the table's address, not to `to`.
  worker_->SendFactoryMsg(to, PackArray({"file_trans_req", "cam1", "", 300, 2}));
  const auto atClient = Drain(client_);
  ASSERT_EQ(atClient.size(), 3u);
  EXPECT_EQ(atClient[0], Head(0x0000, ""));
  EXPECT_EQ(atClient[1], Head(0x1004, "", ""));
  EXPECT_EQ(atClient[2], PackArray({"hello", 1}));
  const auto atDevice = Drain(device1_);
  ASSERT_EQ(atDevice.size(), 1u);
  EXPECT_EQ(atDevice[0], Head(0x1100, "cam1", "") + Be32(300) + Be32(2));
  EXPECT_TRUE(Logged("SendFactoryMsg obj:[\"ping\"]"));
}

TEST_F(FactoryWorkerTest, SendFactoryMsgStops) {
  Start();
  const rtc::SocketAddress to = client_.address();
  // An unknown device ends the call silently; a bad element ends it with a log
  // after what came before; so do unreadable bytes and an oversized buffer.
  worker_->SendFactoryMsg(to, PackArray({"file_trans_req", "nobody", "", 1, 2}) + PackArray({"ping"}));
  worker_->SendFactoryMsg(to, PackArray({"ping"}) + PackArray({"ping_ack", "c", "x"}) + PackArray({"f_ping"}));
  worker_->SendFactoryMsg(to, PackArray({"f_ping"}) + std::string("\xc1", 1) + PackArray({"ping"}));
  worker_->SendFactoryMsg(to, std::string(FactoryWorker::kSendUsableBytes + 1, '\x90'));
  worker_->SendFactoryMsg(to, PackArray({"do_set_wifi", "c", "", 1, 0, "ssid", "s3cret", "a"}));
  const auto atClient = Drain(client_);
  ASSERT_EQ(atClient.size(), 3u);
  EXPECT_EQ(atClient[0], Head(0x0000, ""));
  EXPECT_EQ(atClient[1], Head(0x1004, "", ""));
  EXPECT_EQ(atClient[2].substr(0, 4), "\x4D\x4A" + std::string("\x00\x04", 2));
  EXPECT_TRUE(Logged("FactoryWorker|invalid msgpack type"));
  EXPECT_TRUE(Logged("FactoryWorker|invalid msgpack data"));
  EXPECT_TRUE(Logged("FactoryWorker|buffer exceed limit:65532"));
  EXPECT_FALSE(Logged("s3cret"));
}

TEST_F(FactoryWorkerTest, ReceivedMessagesReachTheObserver) {
  Start();
  const rtc::SocketAddress worker = worker_->LocalUdpAddress();
  device1_.SendTo(std::string(3000, 'x'), worker);  // over the 2048-byte buffer
  device1_.SendTo(Head(0x0011, "cam1") + "tail", worker);
  device2_.SendTo(Head(0x0010, "cam2") + Be32(0xFFFFFFFF), worker);
  const auto got = observer_.WaitFor(2);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].first, device1_.address());
  EXPECT_EQ(got[0].second, PackArray({"doorbell_ring", "cam1", ""}));
  EXPECT_EQ(got[1].first, device2_.address());
  EXPECT_EQ(got[1].second, PackArray({"set_language", "cam2", "", -1}));
  EXPECT_TRUE(Logged("receive failed with error"));
}

TEST_F(FactoryWorkerTest, ForgedFileTransferAnswerIsDropped) {
  Start();
  Announce(device1_, "cam1");
  worker_->SendFactoryMsg(client_.address(), PackArray({"file_trans_req", "cam1", "", 1, 2}));
  ASSERT_EQ(Drain(device1_).size(), 1u);
  const rtc::SocketAddress worker = worker_->LocalUdpAddress();
  device2_.SendTo(Head(0x1102, "cam1", "") + Be32(0), worker);  // another host
  device1_.SendTo(Head(0x1102, "cam1", "") + Be32(7), worker);
  const auto got = observer_.WaitFor(1);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].first, device1_.address());
  EXPECT_EQ(got[0].second, PackArray({"file_trans_rsp", "cam1", "", 7}));
  EXPECT_TRUE(Logged("drop file_trans_rsp of cid cam1 from 127.0.0.3"));
}

// Another host answering f_ping for a device heard a moment ago does not
// take its place; once the device has been silent for the presence window
// it may, but answers to a file request still come only from where the
// request went.
TEST_F(FactoryWorkerTest, FreshDeviceKeepsItsAddressAndFileAnswersComeFromTheAskedHost) {
  Start();
  Announce(device1_, "cam1");
  const rtc::SocketAddress worker = worker_->LocalUdpAddress();
  device2_.SendTo(Head(0x100E, "cam1", "m") + Fixed("", 16), worker);
  device2_.SendTo(Head(0x0011, "cam9"), worker);  // handled after the claim
  ASSERT_EQ(observer_.WaitFor(1).size(), 1u);
  EXPECT_TRUE(Logged("ignore f_ping_ack of cid cam1 from 127.0.0.3"));

  clock_.AdvanceMs(9999);
  worker_->SendFPlay("cam1", 1500);
  worker_->SendFactoryMsg(client_.address(), PackArray({"file_trans_req", "cam1", "", 1, 2}));
  EXPECT_EQ(Drain(device1_).size(), 2u);
  EXPECT_TRUE(Drain(device2_, 200).empty());

  clock_.AdvanceMs(2);  // cam1 has been silent for the whole window
  Announce(device2_, "cam1");
  device2_.SendTo(Head(0x1102, "cam1", "") + Be32(0), worker);
  device1_.SendTo(Head(0x1102, "cam1", "") + Be32(7), worker);
  const auto got = observer_.WaitFor(2);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[1].first, device1_.address());
  EXPECT_EQ(got[1].second, PackArray({"file_trans_rsp", "cam1", "", 7}));
  EXPECT_TRUE(Logged("drop file_trans_rsp of cid cam1 from 127.0.0.3"));
}

TEST_F(FactoryWorkerTest, ReleaseStopsSending) {
  Start();
  worker_->Release();
  worker_->SendFactoryMsg(client_.address(), PackArray({"ping"}));
  clock_.AdvanceMs(4000);
  EXPECT_TRUE(Drain(client_, 200).empty());
  EXPECT_TRUE(Drain(broadcast_, 0).empty());
  EXPECT_FALSE(worker_->IsLanOnline("cam1"));
}

TEST_F(FactoryWorkerTest, ReleaseFromInsideTheObserversCall) {
  struct Releasing : FactoryWorkerObserver {
    FactoryWorker* worker = nullptr;
    std::atomic<int> calls{0};
    void OnLocalMessage(const rtc::SocketAddress&, const std::string&) override {
      ++calls;
      worker->Release();
    }
  } releasing;
  Start();
  releasing.worker = worker_.get();
  worker_->SetObserver(&releasing);
  device1_.SendTo(Head(0x0011, "cam1"), worker_->LocalUdpAddress());
  device1_.SendTo(Head(0x0011, "cam1"), worker_->LocalUdpAddress());
  ASSERT_TRUE(Eventually([&] { return releasing.calls > 0; }));
  rtc::RunUntilIdle();
  EXPECT_EQ(releasing.calls, 1);  // the socket closed under the first call
  worker_.reset();
}

// A blocking TCP client of the factory-mode listener.
class TestTcpClient {
 public:
  explicit TestTcpClient(const rtc::SocketAddress& to) {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_storage ss;
    const socklen_t len = to.ToSockAddrStorage(&ss);
    connected_ = connect(fd_, reinterpret_cast<sockaddr*>(&ss), len) == 0;
  }
  ~TestTcpClient() { close(fd_); }
  bool connected() const { return connected_; }
  void Send(const std::string& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
      const ssize_t n = send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
      if (n <= 0) return;
      done += static_cast<size_t>(n);
    }
  }
  // Whether the worker closed the connection within timeoutMs.
  bool ClosedByPeer(int timeoutMs = 5000) {
    pollfd p{fd_, POLLIN, 0};
    if (poll(&p, 1, timeoutMs) <= 0) return false;
    char c;
    return recv(fd_, &c, 1, 0) <= 0;
  }
  // Bytes the worker sent, within timeoutMs.
  std::string Receive(size_t size, int timeoutMs = 5000) {
    std::string out;
    while (out.size() < size) {
      pollfd p{fd_, POLLIN, 0};
      if (poll(&p, 1, timeoutMs) <= 0) break;
      char buf[4096];
      const ssize_t n = recv(fd_, buf, sizeof buf, 0);
      if (n <= 0) break;
      out.append(buf, static_cast<size_t>(n));
    }
    return out;
  }

 private:
  int fd_ = -1;
  bool connected_ = false;
};

TEST_F(FactoryWorkerTest, FactoryModeTakesBackToBackArraysOverTcp) {
  Start(kFactoryMode);
  const rtc::SocketAddress listener = worker_->LocalTcpAddress();
  ASSERT_FALSE(listener.IsNil());
  TestTcpClient client(listener);
  ASSERT_TRUE(client.connected());
  const std::string first = PackArray({"wifi_scan_req", "cam1", ""});
  const std::string second = PackArray({"custom", 5});
  const std::string stream = first + second;
  client.Send(stream.substr(0, 5));  // an object split across reads
  ASSERT_TRUE(Eventually([&] { return Logged("connected."); }));
  client.Send(stream.substr(5));
  auto got = observer_.WaitFor(2);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].second, first);
  EXPECT_EQ(got[1].second, second);
  EXPECT_EQ(got[0].first.ipaddr().ToString(), "127.0.0.1");

  // Unlisted names go back over the connection.
  worker_->SendFactoryMsg(client_.address(), PackArray({"custom_ack", 1}));
  EXPECT_EQ(client.Receive(PackArray({"custom_ack", 1}).size()), PackArray({"custom_ack", 1}));

  // Far more than one buffer's worth on one connection: the unpacker compacts.
  std::string many;
  for (int i = 0; i < 3000; ++i) many += PackArray({"item", i, std::string(30, 'p')});
  client.Send(many);
  got = observer_.WaitFor(2 + 3000, 20000);
  EXPECT_EQ(got.size(), 3002u);
}

TEST_F(FactoryWorkerTest, FactoryModeNewConnectionReplacesTheOld) {
  Start(kFactoryMode);
  TestTcpClient first(worker_->LocalTcpAddress());
  ASSERT_TRUE(Eventually([&] { return Logged("connected."); }));
  TestTcpClient second(worker_->LocalTcpAddress());
  EXPECT_TRUE(first.ClosedByPeer());
  EXPECT_TRUE(Logged("close last peer:"));
  first.Send(PackArray({"from_first"}));
  second.Send(PackArray({"from_second"}));
  const auto got = observer_.WaitFor(1);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].second, PackArray({"from_second"}));

  // An unreadable stream closes that connection and nothing else.
  second.Send(std::string("\x91\xc1", 2));
  EXPECT_TRUE(second.ClosedByPeer());
  EXPECT_TRUE(Logged("unreadable msgpack stream"));
  TestTcpClient third(worker_->LocalTcpAddress());
  third.Send(PackArray({"from_third"}));
  EXPECT_EQ(observer_.WaitFor(2).size(), 2u);
}

// The factory port listens on every address: a host that connects, replaces
// the connection, sends junk or closes as often as it likes costs each line
// of the TCP path the sampler's lines a minute; the next minute writes them
// again, with the count of those that were not.
TEST_F(FactoryWorkerTest, ConnectionsAtWillAreLoggedSparingly) {
  Start(kFactoryMode);
  const rtc::SocketAddress listener = worker_->LocalTcpAddress();
  constexpr int kEach = 30;
  size_t arrays = 0;
  std::unique_ptr<TestTcpClient> previous;
  for (int i = 0; i < kEach; ++i) {  // each replaces the last
    auto next = std::make_unique<TestTcpClient>(listener);
    next->Send(PackArray({"replacing", i}));
    ASSERT_EQ(observer_.WaitFor(++arrays).size(), arrays);
    if (previous) EXPECT_TRUE(previous->ClosedByPeer());
    previous = std::move(next);
  }
  previous.reset();
  for (int i = 0; i < kEach; ++i) {  // each closes itself
    TestTcpClient client(listener);
    client.Send(PackArray({"closing", i}));
    ASSERT_EQ(observer_.WaitFor(++arrays).size(), arrays);
  }
  for (int i = 0; i < kEach; ++i) {  // each sends what cannot be read
    TestTcpClient client(listener);
    client.Send(std::string("\x91\xc1", 2));
    EXPECT_TRUE(client.ClosedByPeer());
  }
  const auto count = [&](const char* text) {
    size_t n = 0;
    for (const std::string& line : lines_->Lines()) n += line.find(text) != std::string::npos;
    return n;
  };
  const char* sites[] = {"OnTCPMessage: ==>",  "close last peer:",          " connected.",
                         "OnTCPClosed: ==>", "disconnect on error", "unreadable msgpack stream"};
  for (const char* site : sites) EXPECT_EQ(count(site), LogSampler::kPerWindow) << site;
  clock_.AdvanceMs(LogSampler::kWindowMs);
  TestTcpClient later(listener);
  later.Send(PackArray({"later"}));
  ASSERT_EQ(observer_.WaitFor(++arrays).size(), arrays);
  EXPECT_EQ(count(" connected."), LogSampler::kPerWindow + 1);
  EXPECT_TRUE(Logged(" connected. (" + std::to_string(3 * kEach - LogSampler::kPerWindow) + " more like it not logged)"));
}

}  // namespace
}  // namespace tavrin
