// The worker against the simulated LAN devices (peers/simulated_device.py)
// on 127.0.0.N, with the broadcast on 127.255.255.255: discovery and loss of
// presence on the fake clock, direct play with the media it starts, the
// file-transfer exchange, a forged answer, a flood of invented cids (also
// ahead of a forged presence answer) and the simulator's fault switches.
#include <gtest/gtest.h>

#include <msgpack/object.hpp>

#include <cstdlib>
#include <vector>

#include "base/fake_clock.h"
#include "base/message_digest.h"
#include "base/log_test_support.h"
#include "tests/support/stand_in_process.h"
#include "sdk/lan/factory_worker.h"
#include "sdk/lan/lan_test_util.h"
#include "sdk/lan/lan_wire.h"
#include "sdk/msg/lan_records.h"

namespace tavrin {
namespace {

using testing::PackArray;
using testing::Eventually;
using testing::TestUdpSocket;
using Message = testing::RecordingObserver::Message;

class LanDeviceE2eTest : public testing::LogTest {
 protected:
  void SetUp() override {
    LogTest::SetUp();
    lines_ = Capture(LS_INFO);
    std::string error;
    ASSERT_TRUE(sim_.StartScript("simulated_device.py", {"--devices", "2"}, &error)) << error;
    devicePort_ = static_cast<uint16_t>(std::atoi(sim_.Field("lan").c_str()));
    ASSERT_NE(devicePort_, 0) << sim_.Field("lan");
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
    // The worker's lock stays untouched until the first cycle has gone out:
    // a cycle that finds it held is skipped, and on the fake clock the next
    // one would never come.
    SimWait("event=broadcast name=f_ping");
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
  testing::StandInProcess sim_;
  uint16_t devicePort_ = 0;
  testing::RecordingObserver inbox_;
  std::unique_ptr<FactoryWorker> worker_;
  std::shared_ptr<testing::CapturedLines> lines_;
};

TEST_F(LanDeviceE2eTest, TwoDevicesFoundAndPresenceLostTenSecondsAfterOneStops) {
  StartWorker();
  ASSERT_EQ(sim_.Command("STOP cid=200"), "OK \"200\"");
  for (int cycle = 1; cycle <= 4; ++cycle) {
    clock_.AdvanceMs(2000);
    // Device 100 answered the first cycle's first copy at the start, then
    // every copy since: the last cycle's two and this one's first.
    SimWait("event=send name=f_ping_ack device=100", 1 + 3 * cycle);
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
  Message m;
  ASSERT_TRUE(inbox_.WaitFor(kFileTransRsp, &m));
  msgpack::object_handle h;
  FileTransRsp rsp = UnpackFileTransRsp(testing::Unpack(m.second, h));
  EXPECT_EQ(rsp.cid, "100");
  EXPECT_EQ(rsp.errorNo, 0);
  EXPECT_EQ(m.first.ipaddr().ToString(), "127.0.0.2");
  ASSERT_TRUE(inbox_.WaitFor(kFileTransFinishRsp, &m));

  // A refusal with an error number the device sends as 0xFFFFFFFF, and no end.
  ASSERT_EQ(sim_.Command("FILE error=4294967295").rfind("OK", 0), 0u);
  req.cid = "200";
  worker_->SendFactoryMsg(nowhere, PackLocalMsg(req));
  ASSERT_TRUE(inbox_.WaitFor(kFileTransRsp, &m, 5000, "127.0.0.3"));
  rsp = UnpackFileTransRsp(testing::Unpack(m.second, h));
  EXPECT_EQ(rsp.cid, "200");
  EXPECT_EQ(rsp.errorNo, -1);
  EXPECT_FALSE(inbox_.WaitFor(kFileTransFinishRsp, &m, 300, "127.0.0.3"));

  ASSERT_EQ(sim_.Command("FILE error=0 end=stop").rfind("OK", 0), 0u);
  req.cid = "100";
  worker_->SendFactoryMsg(nowhere, PackLocalMsg(req));
  ASSERT_TRUE(inbox_.WaitFor(kFileTransStopReq, &m));
  EXPECT_EQ(UnpackFileTransStopReq(testing::Unpack(m.second, h)).cid, "100");
}

TEST_F(LanDeviceE2eTest, ForgedAnswerFromAThirdAddressIsDropped) {
  StartWorker();
  ASSERT_EQ(sim_.Command("INJECT forged_rsp cid=100" + To()).rfind("OK", 0), 0u);
  ASSERT_EQ(sim_.Command("RING cid=100" + To()).rfind("OK", 0), 0u);
  Message m;
  ASSERT_TRUE(inbox_.WaitFor(kDoorbellRing, &m));
  EXPECT_EQ(m.second, PackArray({"doorbell_ring", "100", ""}));
  EXPECT_FALSE(inbox_.WaitFor(kFileTransRsp, &m, 0));
  EXPECT_TRUE(Logged("drop file_trans_rsp of cid 100 from 127.0.0.4"));
}

TEST_F(LanDeviceE2eTest, TableBoundHoldsUnderAFloodOfCids) {
  StartWorker(64);
  ASSERT_EQ(sim_.Command("INJECT flood count=3000" + To()).rfind("OK", 0), 0u);
  // The flood is behind us once a ring gets through. A loaded machine may
  // drop datagrams at the worker's full receive buffer, the ring among
  // them, so it is rung until one arrives.
  Message m;
  bool rang = false;
  for (int attempt = 0; attempt < 20 && !rang; ++attempt) {
    ASSERT_EQ(sim_.Command("RING cid=100" + To()).rfind("OK", 0), 0u);
    rang = inbox_.WaitFor(kDoorbellRing, &m, 500);
  }
  ASSERT_TRUE(rang);
  EXPECT_LE(worker_->LanDeviceCount(), 64u);
  // The real devices come back with their next answers.
  clock_.AdvanceMs(2000);
  EXPECT_TRUE(Eventually([&] { return worker_->IsLanOnline("100") && worker_->IsLanOnline("200"); }));
  EXPECT_LE(worker_->LanDeviceCount(), 64u);
}

TEST_F(LanDeviceE2eTest, FloodThenForgedAnswerLeavesPlayWithTheRealDevice) {
  StartWorker(64);
  // A third host invents cids past the table's bound, then answers for 100.
  ASSERT_EQ(sim_.Command("INJECT flood count=2000 from=spare" + To()).rfind("OK", 0), 0u);
  // A ring from the same socket arrives after the forged answer; a loaded
  // machine may drop datagrams at the worker's full receive buffer, so the
  // pair is sent until a ring gets through.
  const std::string ringBytes = testing::Head(kLocalDoorbellRing, "100");
  const std::string ring = rtc::HexEncode(ringBytes.data(), ringBytes.size());
  Message m;
  bool rang = false;
  for (int attempt = 0; attempt < 20 && !rang; ++attempt) {
    ASSERT_EQ(sim_.Command("INJECT duplicate cid=100" + To()).rfind("OK", 0), 0u);
    ASSERT_EQ(sim_.Command("SENDHEX from=spare" + To() + " " + ring).rfind("OK", 0), 0u);
    rang = inbox_.WaitFor(kDoorbellRing, &m, 500);
  }
  ASSERT_TRUE(rang);
  EXPECT_LE(worker_->LanDeviceCount(), 64u);
  TestUdpSocket media("127.0.0.1", 0);
  worker_->SendFPlay("100", media.port());
  SimWait("event=media_start device=100");
  EXPECT_EQ(sim_.Command("EVENTS event=recv device=spare"), "OK []");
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
  Message m;
  EXPECT_TRUE(inbox_.WaitFor(kDoorbellRing, &m));  // only with unknown_ids
  EXPECT_EQ(inbox_.Count(), 1u);
  EXPECT_TRUE(Eventually([&] { return Logged("unhandle msg id:4099"); }));
}

}  // namespace
}  // namespace tavrin
