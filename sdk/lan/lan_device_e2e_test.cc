// The worker against the simulated LAN devices (peers/simulated_device.py)
// on 127.0.0.N, with the broadcast on 127.255.255.255: discovery and loss of
// presence on the fake clock, direct play with the media it starts, the
// file-transfer exchange, a forged answer, a flood of invented cids and the
// simulator's fault switches.
#include <gtest/gtest.h>

#include <msgpack/object.hpp>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <vector>

#include "base/fake_clock.h"
#include "base/log_test_support.h"
#include "base/peer_process.h"
#include "sdk/lan/factory_worker.h"
#include "sdk/lan/lan_test_util.h"
#include "sdk/msg/lan_records.h"

namespace tavrin {
namespace {

using testing::PackArray;
using testing::TestUdpSocket;

class Inbox : public FactoryWorkerObserver {
 public:
  void OnLocalMessage(const rtc::SocketAddress& from, const std::string& packed) override {
    std::lock_guard<std::mutex> lock(mutex_);
    messages_.emplace_back(from, packed);
    changed_.notify_all();
  }
  // The first message named `name` (from `fromIp` when given), waiting for
  // it in real time.
  bool WaitFor(const std::string& name, rtc::SocketAddress* from, std::string* packed, int timeoutMs = 5000,
               const std::string& fromIp = {}) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] {
      for (const auto& [f, p] : messages_) {
        msgpack::object_handle h;
        if (UnpackLocalMsgName(testing::Unpack(p, h)) == name &&
            (fromIp.empty() || f.ipaddr().ToString() == fromIp)) {
          *from = f;
          *packed = p;
          return true;
        }
      }
      return false;
    });
  }
  size_t Count() {
    std::lock_guard<std::mutex> lock(mutex_);
    return messages_.size();
  }

 private:
  std::mutex mutex_;  // guards messages_
  std::condition_variable changed_;
  std::vector<std::pair<rtc::SocketAddress, std::string>> messages_;
};

template <class F>
bool Eventually(F&& condition, int timeoutMs = 5000) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

class LanDeviceE2eTest : public testing::LogTest {
 protected:
  void SetUp() override {
    LogTest::SetUp();
    lines_ = Capture(LS_INFO);
    std::string error;
    const std::string ready = sim_.Start("peers/simulated_device.py", {"--devices", "2"}, &error);
    ASSERT_FALSE(ready.empty()) << error;
    const size_t at = ready.find("lan=");
    ASSERT_NE(at, std::string::npos) << ready;
    devicePort_ = static_cast<uint16_t>(std::atoi(ready.c_str() + at + 4));
    ASSERT_NE(devicePort_, 0) << ready;
  }
  void TearDown() override {
    worker_.reset();
    sim_.Stop();
    LogTest::TearDown();
  }
  void StartWorker(size_t maxDevices = LanDeviceTable::kDefaultCapacity) {
    FactoryWorkerSettings s;
    s.bindAddress = "127.0.0.1";
    s.udpPort = 0;
    s.broadcastAddress = "127.255.255.255";
    s.devicePort = devicePort_;
    s.tablePort = devicePort_;
    s.maxDevices = maxDevices;
    worker_ = std::make_unique<FactoryWorker>(0, s);
    worker_->SetObserver(&inbox_);
    ASSERT_TRUE(worker_->Initialize());
    ASSERT_TRUE(Eventually([&] { return worker_->IsLanOnline("100") && worker_->IsLanOnline("200"); }));
  }
  std::string To() { return " to=" + worker_->LocalUdpAddress().ToString(); }
  bool Logged(const std::string& text) {
    for (const std::string& line : lines_->Lines()) {
      if (line.find(text) != std::string::npos) return true;
    }
    return false;
  }
  // Waits until the simulator has recorded `count` matching records.
  void SimWait(const std::string& filters, int count = 1) {
    const std::string answer = sim_.Command("WAIT " + filters + " count=" + std::to_string(count));
    ASSERT_EQ(answer.rfind("OK ", 0), 0u) << filters << ": " << answer;
  }

  rtc::ScopedFakeClock clock_;
  testing::PeerProcess sim_;
  uint16_t devicePort_ = 0;
  Inbox inbox_;
  std::unique_ptr<FactoryWorker> worker_;
  std::shared_ptr<testing::CapturedLines> lines_;
};

TEST_F(LanDeviceE2eTest, TwoDevicesFoundAndPresenceLostTenSecondsAfterOneStops) {
  StartWorker();
  ASSERT_EQ(sim_.Command("STOP cid=200"), "OK \"200\"");
  for (int cycle = 1; cycle <= 4; ++cycle) {
    clock_.AdvanceMs(2000);
    // Device 100 answers the cycle's first copy (and the last one's two).
    SimWait("event=send name=f_ping_ack device=100", 1 + 3 * cycle - 2);
  }
  clock_.AdvanceMs(1999);
  EXPECT_TRUE(worker_->IsLanOnline("200"));
  clock_.AdvanceMs(1);
  EXPECT_FALSE(worker_->IsLanOnline("200"));
  EXPECT_TRUE(worker_->IsLanOnline("100"));
  EXPECT_EQ(worker_->LanDeviceCount(), 2u);
}

TEST_F(LanDeviceE2eTest, DirectPlayStreamsFromTheRightDeviceUntilStopped) {
  StartWorker();
  TestUdpSocket media("127.0.0.1", 0);
  worker_->SendFPlay("200", media.port());
  SimWait("event=media_start device=200");
  std::string bytes;
  rtc::SocketAddress from;
  ASSERT_TRUE(media.Receive(&bytes, &from));
  EXPECT_EQ(from.ipaddr().ToString(), "127.0.0.3");
  ASSERT_GE(bytes.size(), 16u);
  EXPECT_EQ(bytes.substr(0, 4), std::string("\x40\x00\x01\x00", 4));  // channel, video, zero
  EXPECT_EQ(static_cast<uint8_t>(bytes[5]) & 0x7F, 96);               // RTP payload type
  worker_->SendFPlayStop("200");
  SimWait("event=media_stop device=200");
  while (media.Receive(&bytes, nullptr, 100)) {
  }
  EXPECT_FALSE(media.Receive(&bytes, nullptr, 200));
  EXPECT_EQ(sim_.Command("EVENTS event=media_start device=100"), "OK []");
}

TEST_F(LanDeviceE2eTest, FileTransferRequestIsAnsweredAndEnded) {
  StartWorker();
  const rtc::SocketAddress nowhere("127.0.0.1", 9);  // the table's address wins
  FileTransReqMsg req(kFileTransReq);
  req.cid = "100";
  req.first = 7;
  req.second = 9;
  worker_->SendFactoryMsg(nowhere, PackLocalMsg(req));
  SimWait("event=recv device=100 name=file_trans_req first=7 second=9");
  rtc::SocketAddress from;
  std::string packed;
  ASSERT_TRUE(inbox_.WaitFor(kFileTransRsp, &from, &packed));
  msgpack::object_handle h;
  FileTransRsp rsp = UnpackFileTransRsp(testing::Unpack(packed, h));
  EXPECT_EQ(rsp.cid, "100");
  EXPECT_EQ(rsp.errorNo, 0);
  EXPECT_EQ(from.ipaddr().ToString(), "127.0.0.2");
  ASSERT_TRUE(inbox_.WaitFor(kFileTransFinishRsp, &from, &packed));

  // A refusal with an error number the device sends as 0xFFFFFFFF, and no end.
  ASSERT_EQ(sim_.Command("FILE error=4294967295").rfind("OK", 0), 0u);
  req.cid = "200";
  worker_->SendFactoryMsg(nowhere, PackLocalMsg(req));
  ASSERT_TRUE(inbox_.WaitFor(kFileTransRsp, &from, &packed, 5000, "127.0.0.3"));
  rsp = UnpackFileTransRsp(testing::Unpack(packed, h));
  EXPECT_EQ(rsp.cid, "200");
  EXPECT_EQ(rsp.errorNo, -1);
  EXPECT_FALSE(inbox_.WaitFor(kFileTransFinishRsp, &from, &packed, 300, "127.0.0.3"));

  ASSERT_EQ(sim_.Command("FILE error=0 end=stop").rfind("OK", 0), 0u);
  req.cid = "100";
  worker_->SendFactoryMsg(nowhere, PackLocalMsg(req));
  ASSERT_TRUE(inbox_.WaitFor(kFileTransStopReq, &from, &packed));
  EXPECT_EQ(UnpackFileTransStopReq(testing::Unpack(packed, h)).cid, "100");
}

TEST_F(LanDeviceE2eTest, ForgedAnswerFromAThirdAddressIsDropped) {
  StartWorker();
  ASSERT_EQ(sim_.Command("INJECT forged_rsp cid=100" + To()).rfind("OK", 0), 0u);
  ASSERT_EQ(sim_.Command("RING cid=100" + To()).rfind("OK", 0), 0u);
  rtc::SocketAddress from;
  std::string packed;
  ASSERT_TRUE(inbox_.WaitFor(kDoorbellRing, &from, &packed));
  EXPECT_EQ(packed, PackArray({"doorbell_ring", "100", ""}));
  EXPECT_FALSE(inbox_.WaitFor(kFileTransRsp, &from, &packed, 0));
  EXPECT_TRUE(Logged("drop file_trans_rsp of cid 100 from 127.0.0.4"));
}

TEST_F(LanDeviceE2eTest, TableBoundHoldsUnderAFloodOfCids) {
  StartWorker(64);
  ASSERT_EQ(sim_.Command("INJECT flood count=3000" + To()).rfind("OK", 0), 0u);
  ASSERT_EQ(sim_.Command("RING cid=100" + To()).rfind("OK", 0), 0u);
  rtc::SocketAddress from;
  std::string packed;
  ASSERT_TRUE(inbox_.WaitFor(kDoorbellRing, &from, &packed));  // the flood is behind us
  EXPECT_LE(worker_->LanDeviceCount(), 64u);
  // The real devices come back with their next answers.
  clock_.AdvanceMs(2000);
  EXPECT_TRUE(Eventually([&] { return worker_->IsLanOnline("100") && worker_->IsLanOnline("200"); }));
  EXPECT_LE(worker_->LanDeviceCount(), 64u);
}

TEST_F(LanDeviceE2eTest, FaultSwitchesAreDroppedWithTheirLogLines) {
  StartWorker();
  struct Case {
    const char* fault;
    const char* log;
    bool delivered;
  };
  const Case cases[] = {
      {"wrong_magic", "invalid magic:19021", false},
      {"short_body", "failed to read cid", false},
      {"oversized", "receive failed with error", false},
      {"unknown_ids", " err id:7", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fault);
    ASSERT_EQ(sim_.Command(std::string("FAULT ") + c.fault + " on"), "OK");
    ASSERT_EQ(sim_.Command("RING cid=200" + To()).rfind("OK", 0), 0u);
    EXPECT_TRUE(Eventually([&] { return Logged(c.log); })) << c.log;
    ASSERT_EQ(sim_.Command(std::string("FAULT ") + c.fault + " off"), "OK");
  }
  rtc::SocketAddress from;
  std::string packed;
  EXPECT_TRUE(inbox_.WaitFor(kDoorbellRing, &from, &packed));  // only with unknown_ids
  EXPECT_EQ(inbox_.Count(), 1u);
  EXPECT_TRUE(Eventually([&] { return Logged("unhandle msg id:4099"); }));
}

}  // namespace
}  // namespace tavrin
