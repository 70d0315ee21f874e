// The conductor against the stand-in cloud, relays and simulated device on
// loopback, with a counting media agent: sign-in through SendMsg, the relay
// list and the network check, calls placed by either side with media both
// ways, hang-ups, the LAN factory paths and the peer table's rules.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <msgpack.hpp>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>


#include "base/fake_clock.h"
#include "base/log_test_support.h"
#include "base/message_digest.h"
#include "sdk/conductor/conductor_impl.h"
#include "sdk/conductor/conductor_test_support.h"
#include "sdk/msg/peer_messages.h"
#include "sdk/msg/signal_requests.h"
#include "tests/support/call_stand_ins.h"

namespace tavrin::testing {
namespace {

// The id the client signs in with and places calls as. CloudGot's filter spells it out as
// "caller=10001", so the two must change together.
constexpr char kClientId[] = "10001";
constexpr char kLocalId[] = "client-local";

// Any captured log line containing `text` counts.
bool HasLine(const std::shared_ptr<CapturedLines>& log, const std::string& text) {
  for (const std::string& l : log->Lines()) {
    if (l.find(text) != std::string::npos) return true;
  }
  return false;
}

// Tests compare this count before and after a step, so that earlier lines are not counted again.
int CountLines(const std::shared_ptr<CapturedLines>& log, const std::string& text) {
  int n = 0;
  for (const std::string& l : log->Lines()) n += l.find(text) != std::string::npos;
  return n;
}

// One UDP datagram to 127.0.0.1:port.
// From `fromIp` when given (a loopback address), else from 127.0.0.1.
void SendUdp(uint16_t port, const std::string& bytes, const char* fromIp = nullptr) {
  const int fd = socket(AF_INET, SOCK_DGRAM, 0);
  // An ASSERT in a void helper only returns from the helper, and the test goes on without the
  // datagram.
  ASSERT_GE(fd, 0);
  // Binding to a chosen loopback address sets the datagram's source address, which the factory
  // receive filters on. The source port is left for the system to choose.
  if (fromIp != nullptr) {
    sockaddr_in from{};
    from.sin_family = AF_INET;
    inet_pton(AF_INET, fromIp, &from.sin_addr);
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from), 0);
  }
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(port);
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::sendto(fd, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
  ::close(fd);
}

class ConductorCallTest : public LogTest {
 protected:
  void SetUp() override {
    LogTest::SetUp();
    // Captures the log from the start, so that tests can search for lines written during sign-in
    // too.
    log_ = Capture(LS_INFO);
    std::string error;
    ASSERT_TRUE(s_.Start(dir_.path(), &error)) << error;
    // Every observer call must carry `this`, the context given to the conductor below. A mismatch
    // sets wrongContext.
    observer_.expectedContext = this;
    // Built directly rather than through CreateConductor, so tests can reach worker() and
    // OnMessage. LoopbackSettings sets agent_ while the conductor is constructed, which the next
    // check confirms.
    impl_ = new ConductorImpl(&observer_, ROLE_CLIENT, dir_.path(), this, false, true, LoopbackSettings(&agent_));
    conductor_.reset(impl_);
    ASSERT_NE(agent_, nullptr);
    conductor_->Connect("127.0.0.1", cloud_.port());
    ASSERT_TRUE(observer_.WaitEvent(SERVER_CONNECTED, ""));
    LoginInfo info;
    info.user = "demo@example.com";
    info.version = "1.4.0.7";
    // Signs in with the hex MD5 of the password. The relay list is expected in the cloud's reply.
    ASSERT_TRUE(conductor_->SendMsg(PackRequest(MakeUserLoginReq(info, rtc::HexEncode(rtc::ComputeMd5("tavrin-demo"))))));
    std::vector<std::string> addrs;
    std::vector<uint16_t> ports;
    ASSERT_TRUE(observer_.WaitFor([&] {
      observer_.RelayListUnlocked(&addrs, &ports);
      return !ports.empty();
    }));
    ASSERT_EQ(addrs, relays_.addresses());
    // The local and caller ids are set before the relay list, because the list starts the network
    // check.
    conductor_->SetLocalID(kLocalId, kClientId);
    conductor_->SetRelayList(addrs, ports);
    // In the client role the check's result is logged rather than reported as an event, so the
    // fixture waits for that log line.
    ASSERT_TRUE(Until([&] { return HasLine(log_, "NatCheckResult:"); }));
  }

  void TearDown() override {
    // Release must come before destruction. Tests that release the conductor themselves reset it
    // to null, and this step is then skipped.
    if (conductor_) conductor_->Release();
    conductor_.reset();
    LogTest::TearDown();
  }


  // Lets the worker's timers run: waits a little, then moves the clock.
  bool Until(const std::function<bool()>& done, int steps = 40) {
    // Runs steps + 1 rounds, each moving the fake clock 400 ms. With the default 40 that is up to
    // 41*400 = 16,400 ms of engine time, in about 300 + 40*100 = 4,300 ms of real time.
    for (int i = 0; i <= steps; ++i) {
      if (done()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(i == 0 ? 300 : 100));
      if (done()) return true;
      clock_.AdvanceMs(400);
    }
    return done();
  }
  bool UntilEvent(int event, const std::string& prefix, std::string* data = nullptr, size_t n = 1) {
    // Each round waits up to 50 ms for the n-th event with this prefix, so the fake clock keeps
    // moving while the event is pending.
    return Until([&] { return observer_.WaitEvent(event, prefix, data, 50, n); });
  }

  std::string Device(const std::string& command) { return s_.Device(command); }
  bool DeviceSaw(const std::string& filter) { return s_.DeviceSaw(filter); }
  // The cloud's record of the `count`-th message `id` from the client.
  std::string CloudGot(int id, int count = 1) {
    return cloud_.Command("WAIT event=recv caller=10001 id=" + std::to_string(id) + " count=" + std::to_string(count) +
                              " timeout=10000",
                          20000);
  }
  // Delivers a packed server message to the conductor as the signal would.
  void Inject(const std::string& packed) {
    // Runs the handler on the worker, where the conductor's own signal messages are handled.
    // Invoke blocks until it returns, so `packed` outlives the call.
    impl_->worker()->Invoke<void>([&] {
      msgpack::object_handle oh = msgpack::unpack(packed.data(), packed.size());
      impl_->OnMessage(static_cast<Signal*>(nullptr), 0, UnpackMsgHeader(oh.get()), oh.get());
    });
  }

  // A relayed call through four relays. Call id 0 makes the conductor draw an id of its own, and
  // os 5 selects PCMU.
  PeerConfig PlacedCall(const std::string& callee, int32_t os = 5, uint32_t callId = 0) {
    PeerConfig c;
    c.relay = true;
    c.caller = kClientId;
    c.callee = callee;
    c.os = os;
    c.callId = callId;
    c.relayMask.assign(4, 1);
    return c;
  }

  // Declared first, so it is constructed before everything else and destroyed after the conductor,
  // whose threads read this clock.
  rtc::ScopedFakeClock clock_{100000};
  TempDir dir_;
  CallStandIns s_;
  // These reference members of s_, so they must be declared after it.
  RelayServerProcess& relays_ = s_.relays;
  CloudServerProcess& cloud_ = s_.cloud;
  std::shared_ptr<CapturedLines> log_;
  RecordingObserver observer_;
  CountingMediaAgent* agent_ = nullptr;
  ConductorImpl* impl_ = nullptr;
  std::unique_ptr<Conductor> conductor_;
};

TEST_F(ConductorCallTest, PlacedCallCarriesMediaBothWaysAndHangsUpWithCause11) {
  conductor_->ConnectToPeer(PlacedCall("100"));
  std::string ready;
  ASSERT_TRUE(UntilEvent(TRANSPORT_READY, "100,", &ready));
  // The TRANSPORT_READY text is "peer,port", and the port must be the one GetLocalPort reports.
  EXPECT_EQ(ready, "100," + std::to_string(conductor_->GetLocalPort("100")));
  EXPECT_TRUE(conductor_->IsInCall());
  ASSERT_TRUE(DeviceSaw("event=answered cid=100"));
  // The call id drawn for call id 0 travels in the call request.
  const int callId = conductor_->GetCallid("100");
  EXPECT_NE(callId, 0);
  const std::string request = CloudGot(kMsgCallRequest);
  // The id is compared as unsigned, because that is how it appears in the packed request even when
  // the int from GetCallid is negative.
  EXPECT_NE(request.find(std::to_string(static_cast<uint32_t>(callId))), std::string::npos) << request;
  ASSERT_EQ(agent_->Contexts().size(), 1u);
  EXPECT_EQ(agent_->Contexts()[0].audioCodec, AUDIO_CODEC_PCMU);
  EXPECT_EQ(agent_->Contexts()[0].videoCodec, VIDEO_CODEC_H264);
  EXPECT_GE(agent_->started.load(), 1);

  // The device sends five video packets (kind 1), and all five must reach the agent.
  ASSERT_NE(Device("MEDIA cid=100 count=5 kind=1").find("\"sent\":5"), std::string::npos);
  EXPECT_TRUE(Until([&] { return agent_->videoIn.load() == 5; }));
  // With a call up, the agent's audio reaches the device as media of type 0.
  EXPECT_EQ(agent_->SendAudio(std::string("\x80\x00\x00\x01", 4)), 4);
  EXPECT_TRUE(DeviceSaw("event=media cid=100 type=0"));

  conductor_->DisconnectPeer("100");
  EXPECT_FALSE(conductor_->IsInCall());
  const std::string bye = CloudGot(kMsgDisconnect);
  // The hang-up carries cause 11 and the call id drawn for this call.
  EXPECT_NE(bye.find("11"), std::string::npos) << bye;
  EXPECT_NE(bye.find(std::to_string(static_cast<uint32_t>(callId))), std::string::npos) << bye;
  EXPECT_TRUE(DeviceSaw("event=disconnected cid=100 cause=11"));
  EXPECT_EQ(agent_->released.load(), 1);
  // No call: the engine's packets are dropped and reported as sent.
  EXPECT_EQ(agent_->SendVideo("abcdef"), 6);
  EXPECT_FALSE(observer_.wrongContext.load());
}

TEST_F(ConductorCallTest, DeviceCallsTheClientWhichAnswersWithConnect) {
  struct Row {
    int kind;
    const char* recvCallText;  // after "200,"
  };
  // Kind 4 gives an empty text after "200,", and kind 22 gives the caller's id.
  for (const Row& row : {Row{4, ""}, Row{22, "200"}}) {
    SCOPED_TRACE(row.kind);
    ASSERT_EQ(Device("CLEAR"), "OK");
    // Events from the earlier row count too, so the row waits for one more than it started with.
    const size_t before = observer_.Count(RECV_CALL, "200,");
    ASSERT_EQ(Device("CALL cid=200 kind=" + std::to_string(row.kind)), "OK");
    std::string text;
    ASSERT_TRUE(UntilEvent(RECV_CALL, "200,", &text, before + 1));
    EXPECT_EQ(text, std::string("200,") + row.recvCallText);
    // The set-up response goes out at once; the socket waits for the answer.
    EXPECT_TRUE(DeviceSaw("event=signal cid=200 id=5"));
    EXPECT_TRUE(conductor_->IsInCall());
    // Until AnswerCall there is no socket: the port is 0, and the device sees no connection within
    // 300 ms.
    EXPECT_EQ(conductor_->GetLocalPort("200"), 0);
    EXPECT_EQ(Device("WAIT event=connected cid=200 timeout=300"), "ERR timeout");

    conductor_->AnswerCall("200");
    ASSERT_TRUE(UntilEvent(TRANSPORT_READY, "200,"));
    ASSERT_TRUE(DeviceSaw("event=connected cid=200"));
    ASSERT_NE(Device("MEDIA cid=200 count=3 kind=0").find("\"sent\":3"), std::string::npos);
    EXPECT_TRUE(Until([&] { return agent_->audioIn.load() >= 3; }));

    // The device hangs up: the event names it and the cause; our hang-up
    // then sends nothing back.
    const size_t disconnects = observer_.Count(RECV_DISCONN, "200,11");
    ASSERT_EQ(Device("HANGUP cid=200"), "OK");
    ASSERT_TRUE(observer_.WaitEvent(RECV_DISCONN, "200,11", nullptr, 10000, disconnects + 1));
    conductor_->DisconnectPeer("200");
    EXPECT_FALSE(conductor_->IsInCall());
    // Reset so that the next row's wait for three audio packets sees that row's packets only.
    agent_->audioIn = 0;
  }
  // Checked once, after both rows: in neither device-ended call did the client's hang-up send
  // message 7.
  EXPECT_EQ(cloud_.Command("EVENTS event=recv id=7 caller=10001", 20000), "OK []");
}

TEST_F(ConductorCallTest, FactoryReceiveExposesTheBoundPortAndTakesDatagrams) {
  // Port 0 asks for any port. GetLocalPort then gives the one actually bound.
  conductor_->StartFactoryMediaRecv("100", "127.0.0.1", 0);
  const uint16_t port = conductor_->GetLocalPort("100");
  ASSERT_NE(port, 0);
  std::string ready;
  ASSERT_TRUE(observer_.WaitEvent(TRANSPORT_READY, "100,", &ready));
  EXPECT_EQ(ready, "100," + std::to_string(port));
  // A direct connection takes the device's datagrams whatever the channel,
  // and nothing from another address (loopback keeps the order sent).
  const std::string datagram = std::string("\x00\x00\x01\x00", 4) + std::string(20, 'v');
  // The datagram from the foreign address is sent first in each pair. Since the checks are exact
  // equalities, a foreign datagram let through would push the count past 1, and then past 2.
  SendUdp(port, datagram, "127.0.0.9");
  SendUdp(port, datagram);
  EXPECT_TRUE(Until([&] { return agent_->videoIn.load() == 1; }));
  SendUdp(port, datagram, "127.0.0.9");
  SendUdp(port, datagram);
  EXPECT_TRUE(Until([&] { return agent_->videoIn.load() == 2; }));
  // The client role reports receive statistics, the bit rate in kbit/s.
  agent_->Rtcp(10, 300 * 1024);
  ASSERT_EQ(observer_.Rtcp().size(), 1u);
  EXPECT_EQ(observer_.Rtcp()[0].frameRate, 10u);
  EXPECT_EQ(observer_.Rtcp()[0].bitRate, 300u);
  EXPECT_EQ(observer_.Rtcp()[0].receivedBytes, 1234u);
  EXPECT_EQ(observer_.Rtcp()[0].remoteNtpTime, 1700000000u);
  conductor_->StopFactoryMediaRecv("100");
  EXPECT_FALSE(conductor_->IsInCall());
  EXPECT_EQ(agent_->released.load(), 1);
}

// The table's rules, one row per situation; each row starts from an empty
// table and leaves one behind.
TEST_F(ConductorCallTest, PeerTableRules) {
  // Addresses each message from `caller` to this client.
  auto pack = [](MsgHeader& m, int id, const std::string& caller) {
    m.msgId = id;
    m.caller = caller;
    m.callee = kClientId;
  };
  auto callRequest = [&](const std::string& caller, uint32_t callId, int id = kMsgCallRequest) {
    MsgIntList m(id);
    pack(m, id, caller);
    // Three address entries, as a device's call request carries them.
    m.addrs.assign(3, MakeAddrEntry(0x4001, 0x7F000001, 0));
    m.callId = callId;
    return PackPeerMsg(m);
  };
  auto disconnect = [&](const std::string& caller, int32_t cause, uint32_t callId) {
    MsgDisconnect m;
    pack(m, kMsgDisconnect, caller);
    m.cause = cause;
    m.callId = callId;
    return PackPeerMsg(m);
  };
  auto setupV2 = [&](const std::string& caller, uint32_t callId, const std::string& audio) {
    MsgSetupV2 m;
    pack(m, kMsgSetupV2, caller);
    m.callId = callId;
    m.audioCodec = audio;
    m.videoCodec = "h264";
    m.localId = "dev-local";
    return PackPeerMsg(m);
  };
  struct Row {
    const char* name;
    std::function<void()> run;
  };
  // Every row must hang up what it set up, because the loop below checks after each row that no
  // call is left.
  const Row rows[] = {
      {"a second call request from a known device makes no second connection",
       [&] {
         Inject(callRequest("300", 41));
         Inject(callRequest("300", 42));
         // Both requests are reported, but the entry keeps the first request's call id.
         EXPECT_EQ(observer_.Count(RECV_CALL, "300,"), 2u);
         EXPECT_EQ(conductor_->GetCallid("300"), 41);
         conductor_->DisconnectPeer("300");
       }},
      {"a disconnect from the device: the event, then a hang-up that sends nothing",
       [&] {
         Inject(callRequest("301", 5));
         Inject(disconnect("301", 3, 5));
         EXPECT_EQ(observer_.Count(RECV_DISCONN, "301,3"), 1u);
         conductor_->DisconnectPeer("301");
         EXPECT_FALSE(conductor_->IsInCall());
         // The device's disconnect has already ended the call, so the hang-up sends no message 7
         // to that device.
         EXPECT_EQ(cloud_.Command("EVENTS event=recv id=7 callee=301", 20000), "OK []");
       }},
      {"hanging up an unknown peer releases no media context nor sends anything",
       [&] {
         const int released = agent_->released.load();
         conductor_->DisconnectPeer("nobody");
         EXPECT_EQ(agent_->released.load(), released);
       }},
      {"an empty id hangs up the first entry",
       [&] {
         Inject(callRequest("302", 1));
         Inject(callRequest("303", 2));
         // The table is ordered by peer id, so "302" is the first entry and the one removed.
         // GetCallid gives 0 for a peer that is no longer in the table.
         conductor_->DisconnectPeer("");
         EXPECT_EQ(conductor_->GetCallid("302"), 0);
         EXPECT_EQ(conductor_->GetCallid("303"), 2);
         conductor_->DisconnectPeer("303");
       }},
      {"a call request stops a factory send, a set-up V2 does not",
       [&] {
         conductor_->StartFactoryMediaSend("127.0.0.1", 9);
         Inject(setupV2("304", 8, "pcmu"));
         // The factory send entry survives a set-up V2 but not a call request.
         EXPECT_NE(conductor_->GetLocalPort(ConductorImpl::kFactorySendPeer), 0);
         Inject(callRequest("305", 9));
         EXPECT_EQ(conductor_->GetLocalPort(ConductorImpl::kFactorySendPeer), 0);
         conductor_->DisconnectPeer("304");
         conductor_->DisconnectPeer("305");
       }},
      {"answered codecs: set-up V2 names them, a call request gets PCMU and H.264",
       [&] {
         Inject(setupV2("306", 8, "g729"));
         Inject(callRequest("307", 9));
         conductor_->AnswerCall("306");
         conductor_->AnswerCall("307");
         const auto contexts = agent_->Contexts();
         ASSERT_GE(contexts.size(), 2u);
         // The set-up V2's "g729" is answered with G.729, while a call request is answered with
         // PCMU and H.264.
         EXPECT_EQ(contexts[contexts.size() - 2].audioCodec, AUDIO_CODEC_G729);
         EXPECT_EQ(contexts.back().audioCodec, AUDIO_CODEC_PCMU);
         EXPECT_EQ(contexts.back().videoCodec, VIDEO_CODEC_H264);
         conductor_->DisconnectPeer("306");
         conductor_->DisconnectPeer("307");
       }},
      {"the os code chooses the placed call's audio codec",
       [&] {
         // os 8 and 16 select G.729, and os 5 selects PCMU. The given call id 77 is kept rather
         // than a new one being drawn.
         for (auto [os, codec] : {std::pair{8, AUDIO_CODEC_G729}, std::pair{5, AUDIO_CODEC_PCMU},
                                  std::pair{16, AUDIO_CODEC_G729}}) {
           PeerConfig c = PlacedCall("308", os, 77);
           c.relay = false;  // prepared only: no socket, no traffic
           conductor_->ConnectToPeer(c);
           EXPECT_EQ(agent_->Contexts().back().audioCodec, codec) << os;
           EXPECT_EQ(conductor_->GetCallid("308"), 77);
           conductor_->DisconnectPeer("308");
         }
       }},
      {"stopping the factory send removes its own entry, not the first",
       [&] {
         // Entered ahead of the factory send entry, so removing "the first" entry would take this
         // call instead.
         Inject(callRequest("0aaa", 3));  // sorts before "decode_test"
         conductor_->StartFactoryMediaSend("127.0.0.1", 9);
         conductor_->StopFactoryMediaSend();
         EXPECT_EQ(conductor_->GetCallid("0aaa"), 3);
         EXPECT_EQ(conductor_->GetLocalPort(ConductorImpl::kFactorySendPeer), 0);
         conductor_->DisconnectPeer("0aaa");
       }},
      {"an idle entry is replaced by the new call",
       [&] {
         PeerConfig c = PlacedCall("309", 5, 10);
         c.relay = false;
         conductor_->ConnectToPeer(c);
         // The same peer again with a new id. The prepared entry has no traffic, so it is replaced
         // rather than kept.
         c.callId = 11;
         conductor_->ConnectToPeer(c);
         EXPECT_EQ(conductor_->GetCallid("309"), 11);
         conductor_->DisconnectPeer("309");
       }},
      {"a device's new call replaces the entry its disconnect left idle",
       [&] {
         Inject(callRequest("310", 20));
         Inject(disconnect("310", 11, 20));
         // After the disconnect, the entry for 310 stays idle until this request, which replaces
         // it with call id 21.
         Inject(callRequest("310", 21));
         EXPECT_EQ(conductor_->GetCallid("310"), 21);
         conductor_->DisconnectPeer("310");
       }},
      {"5, 10, 24 and 25 from an unknown peer reach the observer unchanged",
       [&] {
         const size_t before = observer_.MessageIds().size();
         // None of these ids from an unknown peer is consumed by the conductor. All four reach
         // OnMessage in the order sent.
         for (int id : {5, 10, 24, 25}) {
           MsgHeader h(id);
           pack(h, id, "311");
           Inject(PackMsgHeader(h));
         }
         const auto ids = observer_.MessageIds();
         ASSERT_EQ(ids.size(), before + 4);
         EXPECT_EQ(std::vector<int>(ids.end() - 4, ids.end()), (std::vector<int>{5, 10, 24, 25}));
       }},
      {"a hang-up from inside the connection's own report ends the call",
       [&] {
         // The hang-up is made from inside the observer call that reports the transport ready. The
         // hook is cleared before later rows.
         observer_.SetHook([&](int event, const std::string& data) {
           if (event == TRANSPORT_READY && data.rfind("314,", 0) == 0) conductor_->DisconnectPeer("314");
         });
         conductor_->StartFactoryMediaRecv("314", "127.0.0.1", 0);
         observer_.SetHook(nullptr);
         // One report only, and the row's closing check confirms that the call has ended.
         EXPECT_EQ(observer_.Count(TRANSPORT_READY, "314,"), 1u);
       }},
      {"a refused media context places no call and opens no socket",
       [&] {
         // With refuse set, the agent gives no media context. It is cleared before the hang-up so
         // later rows get contexts again.
         agent_->refuse = true;
         conductor_->ConnectToPeer(PlacedCall("312"));
         EXPECT_FALSE(conductor_->IsInCall());
         Inject(callRequest("313", 4));
         conductor_->AnswerCall("313");
         EXPECT_EQ(conductor_->GetLocalPort("313"), 0);
         agent_->refuse = false;
         conductor_->DisconnectPeer("313");
       }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    row.run();
    EXPECT_FALSE(conductor_->IsInCall());
  }
}

TEST_F(ConductorCallTest, RelayListLimitsAndServerOperations) {
  const std::vector<std::string> one{"127.0.0.1"};
  const std::vector<uint16_t> ports{1};
  struct Row {
    size_t addresses;
    size_t ports;
    const char* refusal;  // null: accepted
  };
  // The accepted row must come first: its check counts every "exceeds limit" line in the log,
  // including those the later rows would add.
  const Row rows[] = {
      {64, 16, nullptr},
      {65, 1, "relay ip exceeds limit"},
      {1, 17, "relay port exceeds limit"},
      {0, 1, "relayIPList is null!"},
      {1, 0, "relayPortList is null"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::to_string(row.addresses) + "x" + std::to_string(row.ports));
    // Refusal lines from earlier rows are counted first, so each row must add exactly one.
    const int refusals = row.refusal ? CountLines(log_, row.refusal) : 0;
    conductor_->SetRelayList(std::vector<std::string>(row.addresses, "127.0.0.1"),
                             std::vector<uint16_t>(row.ports, 9));
    if (row.refusal) {
      EXPECT_EQ(CountLines(log_, row.refusal), refusals + 1);
    } else {
      EXPECT_EQ(CountLines(log_, "exceeds limit"), 0);
    }
  }
  EXPECT_EQ(conductor_->GetSdkVersion().size(), 46u);
  conductor_->SetLocalID("l", "c");
  EXPECT_EQ(conductor_->GetCallerId(), "c");

  // A host name connects after its resolution; a disconnect before it runs
  // leaves nothing to connect later.
  conductor_->Disconnect();
  const size_t connected = observer_.Count(SERVER_CONNECTED);
  // The host name must be resolved first. The disconnect that follows cancels the pending connect,
  // so it never connects later.
  conductor_->Connect("localhost", cloud_.port());
  conductor_->Disconnect();
  conductor_->Connect("127.0.0.1", cloud_.port());
  ASSERT_TRUE(observer_.WaitEvent(SERVER_CONNECTED, "", nullptr, 10000, connected + 1));
  conductor_->Disconnect();
  conductor_->Connect("localhost", cloud_.port());
  // Until moves the clock up to about 16 s. The exact count that follows shows that the cancelled
  // attempt did not connect late.
  ASSERT_TRUE(Until([&] { return observer_.Count(SERVER_CONNECTED) == connected + 2; }));
  EXPECT_EQ(observer_.Count(SERVER_CONNECTED), connected + 2);
  conductor_->Disconnect();
  // While disconnected, SendMsg returns false and raises SIGNAL_NOT_CONNECTED.
  EXPECT_FALSE(conductor_->SendMsg(PackMsgHeader(MsgHeader(5))));
  EXPECT_TRUE(observer_.WaitEvent(SIGNAL_NOT_CONNECTED, ""));
}

TEST_F(ConductorCallTest, ConnectLoopAlternatesCallsAndNamedHangUps) {
  PeerConfig c = PlacedCall("320", 5, 31);
  c.relay = false;  // prepared calls: no traffic
  conductor_->StartConnectLoop(c);
  // The loop's first call is placed on the worker. Its call id 31 shows that the loop has started.
  ASSERT_TRUE(Until([&] { return conductor_->GetCallid("320") == 31; }));
  clock_.AdvanceMs(ConductorImpl::kLoopAfterConnectMs);
  std::string text;
  // The loop's hang-up is reported as the peer's id and cause 11, like a hang-up by the peer.
  ASSERT_TRUE(observer_.WaitEvent(RECV_DISCONN, "", &text));
  EXPECT_EQ(text, "320,11");
  EXPECT_FALSE(conductor_->IsInCall());
  clock_.AdvanceMs(ConductorImpl::kLoopAfterDisconnectMs);
  EXPECT_TRUE(Until([&] { return conductor_->IsInCall(); }));
  // Every hang-up the loop reported carried its "peer,cause" text.
  for (const RecordedEvent& e : observer_.Events()) {
    if (e.event == RECV_DISCONN) {
      EXPECT_TRUE(e.hasData);
    }
  }
}

TEST_F(ConductorCallTest, CameraRoleReportsTheNatCheckAsMessage21) {
  // The fixture's client conductor is released first, and the camera-role conductor is built in
  // its place.
  conductor_->Release();
  conductor_.reset();
  RecordingObserver camera;
  CountingMediaAgent* agent = nullptr;
  auto c = CreateConductor(&camera, ROLE_CAMERA, dir_.path(), nullptr, false, true, LoopbackSettings(&agent));
  c->SetLocalID(kLocalId, kClientId);
  c->SetRelayList(relays_.addresses(), relays_.ports());
  std::string packed;
  // In the camera role, the network check's result arrives as event 4, whose data is the packed
  // message.
  ASSERT_TRUE(Until([&] { return camera.WaitEvent(NAT_CHECK_RESULT, "", &packed, 50); }));
  msgpack::object_handle oh = msgpack::unpack(packed.data(), packed.size());
  const MsgRelayMaskList result = UnpackRelayList(oh.get());
  EXPECT_EQ(result.msgId, kMsgNatCheckResult);
  EXPECT_EQ(result.caller, kClientId);
  EXPECT_EQ(result.callee, "");
  EXPECT_FALSE(result.list.empty());
  // The same figures that the client role reported earlier yield no report here.
  agent->Rtcp(10, 300 * 1024);  // the camera role reports no statistics
  EXPECT_TRUE(camera.Rtcp().empty());
  c->Release();
}

// A camera streams until the call ends; a client that vanished without a
// hang-up is heard from no more. Datagrams on the call's socket keep the
// call; fifteen seconds without anything end it as the peer's hang-up would,
// and the same client's next call is taken.
TEST_F(ConductorCallTest, CameraRoleEndsTheCallOfAPeerSilentForFifteenSeconds) {
  conductor_->Release();
  conductor_.reset();
  RecordingObserver camera;
  CountingMediaAgent* agent = nullptr;
  auto owned = CreateConductor(&camera, ROLE_CAMERA, dir_.path(), nullptr, false, true, LoopbackSettings(&agent));
  auto* c = static_cast<ConductorImpl*>(owned.get());
  // The camera's own id is 300, which the client's requests below are addressed to.
  c->SetLocalID("300", "300");
  const auto inject = [&](const std::string& packed) {
    c->worker()->Invoke<void>([&] {
      msgpack::object_handle oh = msgpack::unpack(packed.data(), packed.size());
      c->OnMessage(static_cast<Signal*>(nullptr), 0, UnpackMsgHeader(oh.get()), oh.get());
    });
  };
  const auto callRequest = [](uint32_t callId) {
    MsgIntList m(kMsgCallRequest);
    m.caller = kClientId;
    m.callee = "300";
    m.addrs.assign(3, MakeAddrEntry(0x4001, 0x7F000001, 0));
    m.callId = callId;
    return PackPeerMsg(m);
  };
  // Moves the clock a second at a time, letting the worker run its timers.
  const auto seconds = [&](int n, const std::function<void()>& each) {
    for (int i = 0; i < n; ++i) {
      if (each) each();
      std::this_thread::sleep_for(std::chrono::milliseconds(30));
      clock_.AdvanceMs(1000);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  };

  inject(callRequest(71));
  c->AnswerCall(kClientId);
  const uint16_t port = c->GetLocalPort(kClientId);
  ASSERT_NE(port, 0);
  // RTCP every second keeps the call going well past the limit.
  seconds(30, [&] { SendUdp(port, std::string(12, '\x01')); });
  EXPECT_TRUE(c->IsInCall());
  EXPECT_EQ(camera.Count(RECV_DISCONN, ""), 0u);
  // So do the peer's signalling messages alone (here its audio settings).
  MsgHeader setting(kMsgAudioSetting);
  setting.caller = kClientId;
  setting.callee = "300";
  seconds(30, [&] { inject(PackMsgHeader(setting)); });
  EXPECT_TRUE(c->IsInCall());

  // The last message came a second before the clock stopped moving.
  seconds(13, nullptr);
  EXPECT_TRUE(c->IsInCall());
  seconds(2, nullptr);
  EXPECT_FALSE(c->IsInCall());
  // The call ends as a hang-up by the peer: cause 11, one release of the media context, and a log
  // line naming the client.
  EXPECT_EQ(camera.Count(RECV_DISCONN, std::string(kClientId) + ",11"), 1u);
  EXPECT_EQ(agent->released.load(), 1);
  EXPECT_TRUE(HasLine(log_, std::string("nothing from ") + kClientId));

  // The same client's next call is taken with its new id and can be answered.
  inject(callRequest(72));
  EXPECT_EQ(c->GetCallid(kClientId), 72);
  c->AnswerCall(kClientId);
  EXPECT_TRUE(c->IsInCall());
  c->Release();
}

}  // namespace
}  // namespace tavrin::testing
