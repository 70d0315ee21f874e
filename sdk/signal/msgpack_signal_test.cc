// Tests of MsgpackSignal on the fake clock and the scripted socket: receive
// framing and its errors, keep-alive, the connect time-out, the state table
// and the send guards. The connection's thread wraps the test's own thread,
// so every event runs here, in order.
#include "sdk/signal/msgpack_signal.h"

#include <gtest/gtest.h>
#include <msgpack/object.hpp>

#include <atomic>
#include <cerrno>
#include <mutex>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "base/fake_clock.h"
#include "base/log_test_support.h"
#include "base/thread.h"
#include "base/thread_core.h"
#include "sdk/msg/peer_messages.h"
#include "sdk/msg/signal_answers.h"
#include "sdk/msg/signal_requests.h"
#include "sdk/net/fake_host_lookup.h"
#include "sdk/signal/envelope_vectors.h"
#include "sdk/signal/fake_signal_socket.h"

namespace tavrin {
namespace {

using testing::FakeLookupFactory;
using testing::FakeSocketFactory;

std::string Hex(const std::string& hex) {
  std::string out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) {
    out.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  }
  return out;
}

std::string Header(int32_t id) { return PackMsgHeader(MsgHeader(id)); }

// The head of [id, "", "", <string of `length` bytes>], with a 32-bit string
// length: the string's bytes follow.
std::string StringAnswerHead(uint16_t id, uint32_t length) {
  std::string head = Hex("94cd");
  head.push_back(static_cast<char>(id >> 8));
  head.push_back(static_cast<char>(id));
  head += Hex("a0a0db");
  for (int shift = 24; shift >= 0; shift -= 8) head.push_back(static_cast<char>(length >> shift));
  return head;
}

std::string Repeat(const std::string& text, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += text;
  return out;
}

// 18 with one setting and a keep-alive interval: [18, "", "", [["a", 1]], 45]
const std::string kSettings18 = Hex("9512a0a091" "92a16101" "2d");
// 18 whose interval is a string: a payload type error.
const std::string kBadSettings18 = Hex("9512a0a090a178");
const std::string kKeepAlive = Hex("9302a0a0");

class RecordingObserver : public SignalObserver {
 public:
  void OnConnected(Signal*, int, const rtc::SocketAddress& local) override {
    events.push_back("connected " + local.ToString());
  }
  void OnDisconnected(Signal*, int, int error) override {
    events.push_back("disconnected " + std::to_string(error));
  }
  void OnServerConnectionFailure(Signal*, int, int code) override {
    events.push_back("failure " + std::to_string(code));
  }
  void OnMessage(Signal* signal, int, const MsgHeader& header, const msgpack::object& obj) override {
    events.push_back("message " + std::to_string(header.msgId));
    // The payload conversion of a real observer: a mismatch throws here.
    if (header.msgId == 18) UnpackServerConfig(obj);
    if (disconnectOn == header.msgId) signal->Disconnect();
    if (outOfMemoryOn == header.msgId) throw std::bad_alloc();
  }
  std::vector<std::string> events;
  int32_t disconnectOn = -1;
  int32_t outOfMemoryOn = -1;
};

bool HasLine(const std::vector<std::string>& lines, const std::string& text) {
  for (const auto& l : lines) {
    if (l.find(text) != std::string::npos) return true;
  }
  return false;
}

class MsgpackSignalTest : public testing::LogTest {
 protected:
  void SetUp() override {
    LogTest::SetUp();
    ASSERT_TRUE(thread_.WrapCurrent([] {}));
    auto sockets = std::make_unique<FakeSocketFactory>();
    auto lookups = std::make_unique<FakeLookupFactory>();
    sockets_ = sockets.get();
    lookups_ = lookups.get();
    signal_ = std::make_unique<MsgpackSignal>(0, &thread_, std::move(sockets), std::move(lookups));
    signal_->SetObserver(&observer_);
    lines_ = Capture(LS_INFO);
  }
  void TearDown() override {
    signal_.reset();
    thread_.UnwrapCurrent();
    LogTest::TearDown();
  }

  void ConnectAndAccept() {
    signal_->Connect("10.0.0.1", 7000);
    sockets_->last().Accept();
    ASSERT_TRUE(signal_->IsConnected());
    observer_.events.clear();
  }
  testing::FakeSocketState& socket() { return sockets_->last(); }
  // Runs the thread's queue until nothing is left.
  void Pump() {
    while (thread_.ProcessMessages() > 0) {
    }
  }
  bool InvokeWaiting() {
    std::lock_guard<std::mutex> lock(thread_.core()->mu);
    return !thread_.core()->invokes.empty();
  }
  std::vector<std::string> Lines() { return lines_->Lines(); }
  // Keep-alive requests written so far on the current socket.
  int KeepAlivesSent() {
    int n = 0;
    for (size_t at = socket().sent.find(kKeepAlive); at != std::string::npos;
         at = socket().sent.find(kKeepAlive, at + 1)) {
      ++n;
    }
    return n;
  }

  rtc::ScopedFakeClock clock_;
  rtc::Thread thread_{"WorkerThread"};
  FakeSocketFactory* sockets_ = nullptr;
  FakeLookupFactory* lookups_ = nullptr;
  RecordingObserver observer_;
  std::unique_ptr<MsgpackSignal> signal_;
  std::shared_ptr<testing::CapturedLines> lines_;
};

using Events = std::vector<std::string>;

// --- Receive framing -------------------------------------------------------

TEST_F(MsgpackSignalTest, TwoObjectsInOneReadArriveInOrder) {
  ConnectAndAccept();
  socket().Deliver(Header(1029) + kSettings18);
  EXPECT_EQ(observer_.events, (Events{"message 1029", "message 18"}));
}

TEST_F(MsgpackSignalTest, ObjectOverThreeReadsArrivesOnceAfterTheThird) {
  ConnectAndAccept();
  const std::string bytes = kSettings18;
  socket().Deliver(bytes.substr(0, 2));
  socket().Deliver(bytes.substr(2, 5));
  EXPECT_TRUE(observer_.events.empty());
  socket().Deliver(bytes.substr(7));
  EXPECT_EQ(observer_.events, (Events{"message 18"}));
}

// Every split point of a three-object stream, as two read events and as
// one read event of many short reads, gives the same three messages.
TEST_F(MsgpackSignalTest, EverySplitPointGivesTheSameMessages) {
  ConnectAndAccept();
  const std::string stream = Header(1013) + kSettings18 + Header(19);
  const Events expected = {"message 1013", "message 18", "message 19"};
  for (size_t split = 1; split < stream.size(); ++split) {
    SCOPED_TRACE(split);
    observer_.events.clear();
    socket().Deliver(stream.substr(0, split));
    socket().Deliver(stream.substr(split));
    EXPECT_EQ(observer_.events, expected);
  }
  observer_.events.clear();
  std::vector<std::string> bytes;
  for (char c : stream) bytes.emplace_back(1, c);
  socket().Deliver(bytes);
  EXPECT_EQ(observer_.events, expected);
  EXPECT_TRUE(signal_->IsConnected());
}

// A type error drops that message only: in the header (a map, a string id)
// or in the observer's payload conversion.
TEST_F(MsgpackSignalTest, TypeErrorDropsOnlyThatMessage) {
  ConnectAndAccept();
  const std::string map = Hex("81a16101");
  const std::string stringId = Hex("93a131a0a0");
  socket().Deliver(map + stringId + kBadSettings18 + Header(19));
  EXPECT_EQ(observer_.events, (Events{"message 18", "message 19"}));
  EXPECT_TRUE(signal_->IsConnected());
  EXPECT_TRUE(HasLine(Lines(), "MsgpackSignal|msgpack unpack failed:{\"a\":1}"));
  EXPECT_TRUE(HasLine(Lines(), "MsgpackSignal|msgpack unpack failed:[18, \"\", \"\", [], \"x\"]"));
}

// Bytes the stream cannot be read past close the connection with
// notification; messages before them are still delivered.
TEST_F(MsgpackSignalTest, ParseErrorsCloseTheConnection) {
  struct Case {
    const char* name;
    std::string bytes;
  } const cases[] = {
      {"str8 string", Hex("9303d900d900")},
      {"reserved byte", Hex("c1")},
      {"bin", Hex("c40100")},
      {"nesting deeper than 32", std::string(33, '\x91') + '\x00'},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ConnectAndAccept();
    socket().Deliver(Header(19) + c.bytes);
    EXPECT_EQ(observer_.events, (Events{"message 19", "disconnected 0"}));
    EXPECT_FALSE(signal_->IsConnected());
    EXPECT_TRUE(socket().closed);
  }
  EXPECT_TRUE(HasLine(Lines(), "MsgpackSignal|msgpack stream error"));
}

// A list answer of about `bytes` bytes: [id, "", "", 0, [[<8 chars>, n]...]].
std::string ListAnswer(int32_t id, size_t bytes) {
  const size_t entries = bytes / 15;
  std::string out = Hex("95cd0000a0a000dd");
  out[2] = static_cast<char>(id >> 8);
  out[3] = static_cast<char>(id);
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>(entries >> shift));
  const std::string entry = Hex("92a8") + "abcdefgh" + Hex("ce00000000");
  const size_t head = out.size();
  out.resize(head + entries * entry.size());
  for (size_t i = 0; i < entries; ++i) {
    char* at = out.data() + head + i * entry.size();
    entry.copy(at, entry.size());
    for (int k = 0; k < 4; ++k) at[entry.size() - 1 - k] = static_cast<char>(i >> (8 * k));
  }
  return out;
}

std::vector<std::string> Cut(const std::string& bytes, size_t piece) {
  std::vector<std::string> chunks;
  for (size_t at = 0; at < bytes.size(); at += piece) chunks.push_back(bytes.substr(at, piece));
  return chunks;
}

// Large answers (an account's message list passes 1 MiB at some 12,000
// messages) arrive whole, whether in one read or many small ones, and the
// connection stays up for what follows.
TEST_F(MsgpackSignalTest, LargeAnswersArriveAndKeepTheConnection) {
  signal_->EnableObjectLog(false);
  struct Case {
    const char* name;
    size_t bytes;
    size_t readBytes;  // 0: one read
  };
  const Case cases[] = {
      {"0.9 MiB whole", (9 << 20) / 10, 0}, {"0.9 MiB in small reads", (9 << 20) / 10, 1000},
      {"1.1 MiB whole", (11 << 20) / 10, 0}, {"1.1 MiB in small reads", (11 << 20) / 10, 1000},
      {"9 MiB whole", 9 << 20, 0},           {"9 MiB in small reads", 9 << 20, 4096},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ConnectAndAccept();
    const std::string bytes = ListAnswer(1035, c.bytes) + Header(1013);
    socket().Deliver(c.readBytes == 0 ? std::vector<std::string>{bytes} : Cut(bytes, c.readBytes));
    Pump();  // the bytes of one event are bounded; the rest follows in later turns
    EXPECT_EQ(observer_.events, (Events{"message 1035", "message 1013"}));
    EXPECT_TRUE(signal_->IsConnected());
    signal_->Disconnect();
  }
}

// A value past the bound is read through and thrown away as it arrives; the
// stream stays in step, so the next message arrives on the same connection.
TEST_F(MsgpackSignalTest, ValueOverTheBoundIsSkipped) {
  signal_->EnableObjectLog(false);
  ConnectAndAccept();
  const size_t length = MsgStreamUnpacker::kMaxValueBytes + 1;
  const std::string head = StringAnswerHead(1043, length);
  // The body in 1 MiB reads, the last one with the next message behind it.
  std::vector<std::string> reads{head};
  const std::string piece(1 << 20, 'x');
  for (size_t left = length; left > 0; left -= std::min(left, piece.size()))
    reads.push_back(piece.substr(0, std::min(left, piece.size())));
  reads.back() += Header(1013);
  socket().Deliver(std::move(reads));
  Pump();
  EXPECT_EQ(observer_.events, (Events{"message 1013"}));
  EXPECT_TRUE(signal_->IsConnected());
  EXPECT_TRUE(HasLine(Lines(), "MsgpackSignal|msgpack value over 67108864 bytes or 67108864 bytes of objects skipped at byte 0"));
}

TEST_F(MsgpackSignalTest, EnvelopeIsLoggedAndDropped) {
  ConnectAndAccept();
  socket().Deliver(Hex("9500a0a0c2a0") + Header(19));
  EXPECT_EQ(observer_.events, (Events{"message 19"}));
  EXPECT_TRUE(HasLine(Lines(), "MsgpackSignal|encrypted not enabled"));
}

// A connection given a key sends every message in the envelope and opens
// the envelopes it receives; the messages inside take the ordinary path.
class EnvelopeSignalTest : public MsgpackSignalTest {
 protected:
  void SetUp() override {
    MsgpackSignalTest::SetUp();
    one_ = testing::FindEnvelopeVector("one");
    auto sockets = std::make_unique<FakeSocketFactory>();
    sockets_ = sockets.get();
    signal_ = std::make_unique<MsgpackSignal>(0, &thread_, std::move(sockets), std::make_unique<FakeLookupFactory>(),
                                              EnvelopeCipher::Create(one_.key));
    signal_->SetObserver(&observer_);
  }
  testing::EnvelopeVector one_;
};

TEST_F(EnvelopeSignalTest, SendsAndReceivesThroughTheEnvelope) {
  ConnectAndAccept();
  ASSERT_TRUE(signal_->Send(Header(19)));
  EXPECT_EQ(socket().sent, one_.wire);
  // Two messages in one envelope, the keep-alive answer among them.
  signal_->EnableKeepAlive(true);
  clock_.AdvanceMs(30000);
  Pump();
  ASSERT_EQ(signal_->outstandingKeepAlives(), 1);
  socket().Deliver(testing::FindEnvelopeVector("two").wire + one_.wire);
  EXPECT_EQ(observer_.events, (Events{"message 18", "message 3", "message 19"}));
  EXPECT_EQ(signal_->outstandingKeepAlives(), 0);
  EXPECT_FALSE(HasLine(Lines(), "encrypted not enabled"));
}

// A message cut over two envelopes arrives once, after the second: the
// messages inside form one stream.
TEST_F(EnvelopeSignalTest, MessageOverTwoEnvelopesArrivesOnce) {
  ConnectAndAccept();
  const auto cipher = EnvelopeCipher::Create(one_.key);
  socket().Deliver(BuildSignalEnvelope(kSettings18.substr(0, 5), *cipher));
  EXPECT_TRUE(observer_.events.empty());
  socket().Deliver(BuildSignalEnvelope(kSettings18.substr(5) + Header(1029), *cipher));
  EXPECT_EQ(observer_.events, (Events{"message 18", "message 1029"}));
}

// A bad envelope or a bad message inside one is dropped alone; an envelope
// inside an envelope is not opened; bytes inside that cannot be read close
// the connection, as on the outer stream.
TEST_F(EnvelopeSignalTest, BadEnvelopesDropOnlyThemselves) {
  ConnectAndAccept();
  const auto cipher = EnvelopeCipher::Create(one_.key);
  socket().Deliver(Hex("9500a0a0c2a5") + "12345" + testing::FindEnvelopeVector("bad_count").wire +
                   BuildSignalEnvelope(one_.wire + kBadSettings18, *cipher) + Header(1029));
  // The 18 reaches the observer, whose conversion fails.
  EXPECT_EQ(observer_.events, (Events{"message 19", "message 18", "message 1029"}));
  EXPECT_TRUE(HasLine(Lines(), "MsgpackSignal|msgpack unpack failed:[0, \"\", \"\", false, \"12345\"]"));
  EXPECT_TRUE(HasLine(Lines(), "MsgpackSignal|msgpack unpack failed:9"));
  EXPECT_TRUE(HasLine(Lines(), "MsgpackSignal|envelope inside an envelope dropped"));
  EXPECT_TRUE(HasLine(Lines(), "MsgpackSignal|msgpack unpack failed:[18, \"\", \"\", [], \"x\"]"));
  EXPECT_TRUE(signal_->IsConnected());

  socket().Deliver(BuildSignalEnvelope(Hex("c1"), *cipher) + Header(19));
  EXPECT_EQ(observer_.events.back(), "disconnected 0");
  EXPECT_FALSE(signal_->IsConnected());
}

// The messages inside one envelope count against the budget of a read event:
// a large envelope lets the thread's queue run between parts of it, and its
// messages still all arrive, in order.
TEST_F(EnvelopeSignalTest, LargeEnvelopeIsHandledWithinTheReadBudget) {
  ConnectAndAccept();
  signal_->EnableObjectLog(false);
  const auto cipher = EnvelopeCipher::Create(one_.key);
  const int count = 20 * MsgpackSignal::kReadBudgetObjects;
  size_t handledWhenPostedRan = 0;
  thread_.PostTask([&] { handledWhenPostedRan = observer_.events.size(); });
  socket().Deliver(BuildSignalEnvelope(Repeat(Header(1029), count), *cipher) + Header(19));
  EXPECT_LE(observer_.events.size(), static_cast<size_t>(MsgpackSignal::kReadBudgetObjects));
  Pump();
  EXPECT_GT(handledWhenPostedRan, 0u);
  EXPECT_LT(handledWhenPostedRan, static_cast<size_t>(count));
  Events expected(count, "message 1029");
  expected.push_back("message 19");
  EXPECT_EQ(observer_.events, expected);
  EXPECT_TRUE(signal_->IsConnected());
}

// An observer that disconnects from inside OnMessage ends the read: the
// rest of the bytes are not handled.
TEST_F(MsgpackSignalTest, ObserverDisconnectingStopsTheRead) {
  ConnectAndAccept();
  observer_.disconnectOn = 1029;
  socket().Deliver(Header(1013) + Header(1029) + Header(18));
  EXPECT_EQ(observer_.events, (Events{"message 1013", "message 1029", "disconnected 0"}));
}

// A server that keeps the socket full holds no read event for long: the
// event ends within its budget, a message posted meanwhile and an invoke from
// another thread run while the stream goes on, and every message of the
// stream still arrives, in order, once the queue has had its turns.
TEST_F(MsgpackSignalTest, EndlessStreamLetsTheQueueRun) {
  ConnectAndAccept();
  signal_->EnableObjectLog(false);
  const size_t total = 1 << 20;
  const std::string answer = Header(3);
  socket().Stream(answer, total);
  EXPECT_GT(socket().streamLeft, 0u);

  size_t leftWhenPostedRan = 0;
  thread_.PostTask([&] { leftWhenPostedRan = socket().streamLeft; });
  std::atomic<size_t> leftWhenInvoked{0};
  std::atomic<bool> connected{false};
  std::atomic<bool> done{false};
  std::thread caller([&] {
    leftWhenInvoked = thread_.Invoke<size_t>([&] { return socket().streamLeft; });
    connected = signal_->IsConnected();
    done = true;
  });
  while (!done) {
    if (InvokeWaiting()) thread_.ProcessMessages();
    std::this_thread::yield();
  }
  caller.join();
  EXPECT_GT(leftWhenPostedRan, 0u);
  EXPECT_GT(leftWhenInvoked, 0u);
  EXPECT_TRUE(connected);

  Pump();
  EXPECT_EQ(socket().streamLeft, 0u);
  EXPECT_EQ(observer_.events, Events(total / answer.size(), "message 3"));
  EXPECT_TRUE(signal_->IsConnected());
}

// A close while the rest of a stream waits for its turn ends the reading:
// nothing more is read or handled after it.
TEST_F(MsgpackSignalTest, CloseDropsTheRestOfABudgetedRead) {
  ConnectAndAccept();
  signal_->EnableObjectLog(false);
  socket().Stream(Header(3), 1 << 20);
  const size_t handled = observer_.events.size();
  const size_t left = socket().streamLeft;
  signal_->Disconnect();
  Pump();
  EXPECT_EQ(observer_.events.size(), handled + 1);  // only the disconnection
  EXPECT_EQ(observer_.events.back(), "disconnected 0");
  EXPECT_EQ(socket().streamLeft, left);
}

// Running out of memory while a message is handled drops that message; the
// connection and the messages after it are kept.
TEST_F(MsgpackSignalTest, OutOfMemoryDropsOnlyThatMessage) {
  ConnectAndAccept();
  observer_.outOfMemoryOn = 1029;
  socket().Deliver(Header(1029) + Header(19));
  EXPECT_EQ(observer_.events, (Events{"message 1029", "message 19"}));
  EXPECT_TRUE(signal_->IsConnected());
  EXPECT_TRUE(HasLine(Lines(), "MsgpackSignal|out of memory, message dropped:[1029, \"\", \"\"]"));
}

// --- Keep-alive ------------------------------------------------------------

TEST_F(MsgpackSignalTest, KeepAliveFirstAfter30sThenAtTheServersInterval) {
  ConnectAndAccept();
  signal_->SetHeartbeatInterval(10);
  clock_.AdvanceMs(29999);
  EXPECT_EQ(KeepAlivesSent(), 0);
  clock_.AdvanceMs(1);
  EXPECT_EQ(KeepAlivesSent(), 1);
  EXPECT_EQ(signal_->outstandingKeepAlives(), 1);
  socket().Deliver(Header(3));
  EXPECT_EQ(signal_->outstandingKeepAlives(), 0);
  EXPECT_EQ(observer_.events, (Events{"message 3"})) << "the answer reaches the observer too";
  for (int i = 0; i < 3; ++i) {
    clock_.AdvanceMs(9999);
    EXPECT_EQ(KeepAlivesSent(), 1 + i);
    clock_.AdvanceMs(1);
    EXPECT_EQ(KeepAlivesSent(), 2 + i);
    socket().Deliver(Header(3));
  }
  EXPECT_TRUE(signal_->IsConnected());
}

TEST_F(MsgpackSignalTest, OneAnswerClearsEveryOutstandingKeepAlive) {
  ConnectAndAccept();
  signal_->SetHeartbeatInterval(10);
  clock_.AdvanceMs(30000 + 10000 + 10000);
  EXPECT_EQ(signal_->outstandingKeepAlives(), 3) << "the first check was due at 60 s";
  socket().Deliver(Header(3));
  clock_.AdvanceMs(9999);
  EXPECT_TRUE(signal_->IsConnected());
}

TEST_F(MsgpackSignalTest, UnansweredKeepAliveClosesAfter30s) {
  ConnectAndAccept();
  clock_.AdvanceMs(30000);
  ASSERT_EQ(KeepAlivesSent(), 1);
  clock_.AdvanceMs(29999);
  EXPECT_TRUE(signal_->IsConnected());
  clock_.AdvanceMs(1);
  EXPECT_FALSE(signal_->IsConnected());
  EXPECT_EQ(observer_.events, (Events{"disconnected 0"}));
  EXPECT_TRUE(HasLine(Lines(), "MsgpackSignal|MSG_KEEP_ALIVE_TIMEOUT_CHECK"));
  // The next keep-alive fell due on the same tick as the check, just before
  // it; then the chain stops with the connection.
  EXPECT_EQ(KeepAlivesSent(), 2);
  clock_.AdvanceMs(120000);
  EXPECT_EQ(KeepAlivesSent(), 2);
  EXPECT_EQ(observer_.events.size(), 1u);
}

// A server working through a backlog answers the keep-alive late, after the
// answers queued before it: while bytes keep arriving the connection stays,
// whatever the keep-alives wait for. Once the server goes silent an
// unanswered keep-alive still closes it, 30 to 60 s after the last byte.
TEST_F(MsgpackSignalTest, TrafficKeepsTheConnectionWhileTheKeepAliveAnswerIsLate) {
  struct Case {
    const char* name;
    int gapMs;      // between deliveries
    bool partial;   // bytes of an object still incomplete
  };
  const Case cases[] = {
      {"an answer every second", 1000, false},
      {"an answer every 29 s", 29000, false},
      {"a large answer's bytes trickling in", 5000, true},
  };
  const std::string answer = Header(1037);
  // [1037, "", "", <an 11,000-byte string>], one after another, arriving
  // 1,000 bytes at a time: each takes 55 s to arrive.
  const std::string large = Hex("94cd040da0a0db00002af8") + std::string(11000, 'x');
  const std::string largeStream = Repeat(large, 4);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ConnectAndAccept();
    const int64_t start = rtc::TimeMillis();
    // 150 s of traffic: four keep-alive checks fall within it.
    int64_t last = start;
    size_t sent = 0;
    for (int64_t at = c.gapMs; at <= 150000; at += c.gapMs) {
      clock_.AdvanceMs(start + at - rtc::TimeMillis());
      ASSERT_TRUE(signal_->IsConnected()) << "at " << at << " ms";
      socket().Deliver(c.partial ? largeStream.substr(sent, 1000) : answer);
      sent += 1000;
      last = rtc::TimeMillis();
    }
    EXPECT_GE(KeepAlivesSent(), 4);
    EXPECT_GT(signal_->outstandingKeepAlives(), 0);
    EXPECT_TRUE(HasLine(Lines(), "MsgpackSignal|keep-alive unanswered, connection kept"));
    // Silent from here on.
    clock_.AdvanceMs(last + 29999 - rtc::TimeMillis());
    EXPECT_TRUE(signal_->IsConnected());
    clock_.AdvanceMs(last + 60000 - rtc::TimeMillis());
    EXPECT_FALSE(signal_->IsConnected());
    EXPECT_EQ(observer_.events.back(), "disconnected 0");
    EXPECT_TRUE(HasLine(Lines(), "MsgpackSignal|MSG_KEEP_ALIVE_TIMEOUT_CHECK"));
  }
}

// A server that never answers the keep-alive and keeps the stream inside one
// message with a byte now and then shows no sign of life: the connection
// closes as if it were silent, 30 to 60 s after the last message.
TEST_F(MsgpackSignalTest, TrickledBytesDoNotKeepTheConnection) {
  ConnectAndAccept();
  signal_->EnableObjectLog(false);
  socket().Deliver(Hex("94cd040da0a0db000f4240"));  // [1037, "", "", <a 1,000,000-byte string>
  int64_t closedAt = -1;
  for (int64_t at = 10000; at <= 600000 && closedAt < 0; at += 10000) {
    clock_.AdvanceMs(10000);
    if (!signal_->IsConnected()) closedAt = at;
    else socket().Deliver(std::string(1, 'x'));
  }
  EXPECT_EQ(closedAt, 60000) << "the first keep-alive's check";
  EXPECT_EQ(observer_.events, (Events{"disconnected 0"}));
  EXPECT_TRUE(HasLine(Lines(), "MsgpackSignal|MSG_KEEP_ALIVE_TIMEOUT_CHECK"));
}

// However its bytes arrive, one message may stay unfinished for 90 s: a
// message that never ends closes the connection, while messages that each
// finish in time keep it, however long the stream of them.
TEST_F(MsgpackSignalTest, MessageThatNeverEndsClosesTheConnection) {
  struct Case {
    const char* name;
    int64_t messageBytes;  // of the string inside each message
    int gapMs;
    size_t chunk;
    int64_t closedAt;  // -1: still connected after 300 s
  } cases[] = {
      {"4 KiB every 20 s of a 1,000,000-byte answer", 1000000, 20000, 4096, 100000},
      {"answers of 80 s each, one after another", 80000, 1000, 1000, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ConnectAndAccept();
    signal_->EnableObjectLog(false);
    const std::string message = StringAnswerHead(1037, static_cast<uint32_t>(c.messageBytes)) +
                                std::string(static_cast<size_t>(c.messageBytes), 'x');
    // Every delivery of 1,000 bytes or more is a sign of life: only the
    // unfinished message can close the connection.
    const int64_t start = rtc::TimeMillis();
    int64_t closedAt = -1;
    for (size_t sent = 0; closedAt < 0 && rtc::TimeMillis() - start < 300000; sent += c.chunk) {
      const size_t at = sent % message.size();
      std::string bytes = message.substr(at, c.chunk);
      if (bytes.size() < c.chunk) bytes += message.substr(0, c.chunk - bytes.size());
      socket().Deliver(bytes);
      clock_.AdvanceMs(c.gapMs);
      if (!signal_->IsConnected()) closedAt = rtc::TimeMillis() - start;
    }
    EXPECT_EQ(closedAt, c.closedAt);
    if (c.closedAt < 0) continue;
    EXPECT_EQ(observer_.events, (Events{"disconnected 0"}));
    EXPECT_TRUE(HasLine(Lines(), "MsgpackSignal|message unfinished for 90000 ms, connection closed"));
  }
}

// Past 90 s an unfinished message is judged by its pace since it began: a
// large answer on a slow link arrives however long it takes, one under the
// pace is closed at the first check, and one that keeps the pace but never
// ends is closed once more has arrived than any message may hold.
TEST_F(MsgpackSignalTest, ALongMessageIsKeptWhileItKeepsThePaceAndWithinTheBound) {
  constexpr uint64_t kPace = MsgpackSignal::kMinUnfinishedBytesPerSecond;
  constexpr uint32_t kEndless = UINT32_MAX;  // a length past the bound: read through, never returned
  constexpr int64_t kEveryMs = 10000;  // between deliveries
  // When the deliveries at pace + 100, the first at 0 ms, pass the bound.
  constexpr int64_t kPastTheBoundMs =
      static_cast<int64_t>(MsgStreamUnpacker::kMaxValueBytes / ((kPace + 100) * kEveryMs / 1000)) * kEveryMs;
  struct Case {
    const char* name;
    uint32_t stringBytes;
    uint64_t bytesPerSecond;
    int64_t closedAt;         // -1: the message arrives and the connection stays
    const char* why;
  } cases[] = {
      {"8.8 MB at 0.5 Mbit/s", 8800000, 62500, -1, ""},
      {"400 KB just over the pace", 400000, kPace + 100, -1, ""},
      {"1 MB just under the pace", 1000000, kPace - 100, 90000, "under the pace a message must keep"},
      {"endless at 1 MB/s", kEndless, 1000000, 90000, "over the size bound"},
      {"endless just over the pace", kEndless, kPace + 100, kPastTheBoundMs, "over the size bound"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ConnectAndAccept();
    signal_->EnableObjectLog(false);
    const std::string head = StringAnswerHead(1037, c.stringBytes);
    const uint64_t total = head.size() + uint64_t{c.stringBytes};
    const uint64_t perDelivery = c.bytesPerSecond * kEveryMs / 1000;
    // The string's bytes, streamed without being held.
    const std::string pattern(100, 'x');
    auto stream = [&](uint64_t bytes) {
      const uint64_t whole = bytes - bytes % pattern.size();
      if (whole > 0) socket().Stream(pattern, whole);
      Pump();  // a read event takes a bounded share; the rest follows in later turns
      if (bytes > whole) socket().Deliver(pattern.substr(0, bytes - whole));
    };
    const int64_t start = rtc::TimeMillis();
    int64_t closedAt = -1;
    for (uint64_t sent = 0; sent < total && closedAt < 0; sent += perDelivery) {
      if (sent == 0) socket().Deliver(head);
      stream(std::min(perDelivery, total - sent) - (sent == 0 ? head.size() : 0));
      if (!signal_->IsConnected()) closedAt = rtc::TimeMillis() - start;
      clock_.AdvanceMs(kEveryMs);
    }
    EXPECT_EQ(closedAt, c.closedAt);
    if (c.closedAt < 0) {
      EXPECT_EQ(observer_.events, (Events{"message 1037"}));
      EXPECT_TRUE(signal_->IsConnected());
      signal_->Disconnect();
    } else {
      EXPECT_EQ(observer_.events, (Events{"disconnected 0"}));
      EXPECT_TRUE(HasLine(Lines(), std::string("MsgpackSignal|message unfinished for ") +
                                       std::to_string(c.closedAt) + " ms, connection closed"));
      EXPECT_TRUE(HasLine(Lines(), c.why));
    }
  }
}

// 0, negative or oversized intervals from the server keep the current one;
// 0 would otherwise re-post the keep-alive at once, forever.
TEST_F(MsgpackSignalTest, InvalidHeartbeatIntervalKeepsTheCurrentOne) {
  ConnectAndAccept();
  signal_->SetHeartbeatInterval(20);
  for (int32_t bad : {0, -1, 65536, INT32_MIN}) {
    signal_->SetHeartbeatInterval(bad);
    EXPECT_EQ(signal_->keepAliveIntervalMs(), 20000) << bad;
  }
  EXPECT_TRUE(HasLine(Lines(), "MsgpackSignal|invalid keep-alive interval:0"));
  clock_.AdvanceMs(30000);
  socket().Deliver(Header(3));
  clock_.AdvanceMs(20000);
  EXPECT_EQ(KeepAlivesSent(), 2);
  signal_->SetHeartbeatInterval(65535);
  EXPECT_EQ(signal_->keepAliveIntervalMs(), 65535000);
}

// A keep-alive held back by the limit goes out first when a slot opens,
// ahead of the requests waiting, and its answer keeps the connection.
TEST_F(MsgpackSignalTest, KeepAliveGoesAheadOfQueuedRequests) {
  ConnectAndAccept();
  signal_->EnableObjectLog(false);
  clock_.AdvanceMs(29500);
  for (int i = 0; i < SendRateRing::kSize + 50; ++i) ASSERT_TRUE(signal_->Send(Header(1028)));
  clock_.AdvanceMs(500);
  EXPECT_EQ(KeepAlivesSent(), 0);
  EXPECT_EQ(signal_->outstandingKeepAlives(), 1);
  clock_.AdvanceMs(500);
  ASSERT_EQ(KeepAlivesSent(), 1);
  EXPECT_EQ(socket().sent.find(kKeepAlive), SendRateRing::kSize * Header(1028).size())
      << "the keep-alive leaves before the 50 waiting requests";
  socket().Deliver(Header(3));
  clock_.AdvanceMs(30000);
  EXPECT_TRUE(signal_->IsConnected());
  EXPECT_EQ(signal_->queuedSends(), 0u);
}

// A keep-alive whose write fails closes the connection once; no check is
// left armed to report (or cut) anything later.
TEST_F(MsgpackSignalTest, FailedKeepAliveWriteClosesOnce) {
  ConnectAndAccept();
  socket().sendError = EPIPE;
  clock_.AdvanceMs(30000);
  EXPECT_EQ(observer_.events, (Events{"disconnected 0"}));
  signal_->Connect("10.0.0.1", 7000);
  socket().Accept();
  clock_.AdvanceMs(29999);
  EXPECT_TRUE(signal_->IsConnected());
  EXPECT_EQ(observer_.events, (Events{"disconnected 0", "connected 127.0.0.1:40000"}));
  EXPECT_TRUE(HasLine(Lines(), "MsgpackSignal|send failed with error;32, ret:0"));
}

// --- Connect, time-out, states ---------------------------------------------

TEST_F(MsgpackSignalTest, ConnectGivesUpAfter60s) {
  signal_->Connect("10.0.0.1", 7000);
  EXPECT_EQ(signal_->state(), CONNECTING);
  EXPECT_EQ(socket().remote.ToString(), "10.0.0.1:7000");
  clock_.AdvanceMs(59999);
  EXPECT_EQ(signal_->state(), CONNECTING);
  clock_.AdvanceMs(1);
  EXPECT_EQ(signal_->state(), CLOSED);
  EXPECT_TRUE(socket().closed);
  EXPECT_EQ(observer_.events, (Events{"disconnected 0"}));
  EXPECT_TRUE(HasLine(Lines(), "MsgpackSignal|Connect to server timeout"));
}

// A disconnect during the connect cancels its time-out, so it cannot cut
// the next attempt short.
TEST_F(MsgpackSignalTest, DisconnectDuringConnectCancelsItsTimeout) {
  signal_->Connect("10.0.0.1", 7000);
  clock_.AdvanceMs(10000);
  signal_->Disconnect();
  clock_.AdvanceMs(40000);
  signal_->Connect("10.0.0.1", 7000);
  clock_.AdvanceMs(20000);  // the first attempt's time-out would be due now
  EXPECT_EQ(signal_->state(), CONNECTING);
  EXPECT_EQ(observer_.events, (Events{"disconnected 0"}));
  clock_.AdvanceMs(40000);
  EXPECT_EQ(signal_->state(), CLOSED);
}

TEST_F(MsgpackSignalTest, ConnectEventCancelsTheTimeout) {
  signal_->Connect("10.0.0.1", 7000);
  clock_.AdvanceMs(1000);
  socket().Accept();
  signal_->EnableKeepAlive(false);
  clock_.AdvanceMs(120000);
  EXPECT_TRUE(signal_->IsConnected());
}

TEST_F(MsgpackSignalTest, HostNameIsResolvedFirst) {
  signal_->Connect("cloud.example.com", 7000);
  EXPECT_EQ(signal_->state(), RESOLVING);
  EXPECT_TRUE(sockets_->sockets.empty());
  ASSERT_TRUE(lookups_->Answer(0, "10.2.3.4"));
  EXPECT_EQ(signal_->state(), CONNECTING);
  EXPECT_EQ(socket().remote.ToString(), "10.2.3.4:7000");
  socket().Accept();
  EXPECT_EQ(observer_.events, (Events{"connected 127.0.0.1:40000"}));

  signal_->Connect("unknown.example.com", 7000);
  ASSERT_TRUE(lookups_->Fail(1, EHOSTUNREACH));
  EXPECT_EQ(signal_->state(), CLOSED);
  EXPECT_EQ(observer_.events, (Events{"connected 127.0.0.1:40000", "failure 0"}));
}

// Disconnect drops a lookup still under way: its late answer starts no
// connection.
TEST_F(MsgpackSignalTest, DisconnectDropsThePendingLookup) {
  signal_->Connect("cloud.example.com", 7000);
  signal_->Disconnect();
  EXPECT_FALSE(lookups_->alive(0));
  EXPECT_FALSE(lookups_->Answer(0, "10.2.3.4"));
  EXPECT_EQ(signal_->state(), CLOSED);
  EXPECT_TRUE(sockets_->sockets.empty());
  EXPECT_EQ(observer_.events, (Events{"disconnected 0"}));
}

// The state table's remaining rows.
TEST_F(MsgpackSignalTest, StateTable) {
  // Connect while connecting: the first attempt closes without notification.
  signal_->Connect("10.0.0.1", 7000);
  signal_->Connect("10.0.0.2", 7001);
  EXPECT_EQ(sockets_->sockets.size(), 2u);
  EXPECT_TRUE(sockets_->sockets[0]->destroyed);
  EXPECT_EQ(signal_->state(), CONNECTING);
  EXPECT_TRUE(observer_.events.empty());
  EXPECT_TRUE(HasLine(Lines(), "MsgpackSignal|invalid state:2,disconnect current connection"));

  // Close event while connecting, then while connected.
  socket().PeerClose(ECONNREFUSED);
  EXPECT_EQ(signal_->state(), CLOSED);
  ConnectAndAccept();
  socket().PeerClose(ECONNRESET);
  EXPECT_EQ(signal_->state(), CLOSED);
  EXPECT_EQ(observer_.events, (Events{"disconnected " + std::to_string(ECONNRESET)}));

  // Socket creation fails; connect refused at once: the state stays closed.
  observer_.events.clear();
  sockets_->createError = EMFILE;
  signal_->Connect("10.0.0.1", 7000);
  EXPECT_EQ(signal_->state(), CLOSED);
  sockets_->createError = 0;
  sockets_->connectError = ENETUNREACH;
  signal_->Connect("10.0.0.1", 7000);
  EXPECT_EQ(signal_->state(), CLOSED);
  EXPECT_EQ(observer_.events, (Events{"disconnected 0", "failure 1"}));
  EXPECT_TRUE(HasLine(Lines(), "MsgpackSignal|failed to create socket,lastError:24"));

  // Disconnect from any state notifies with 0.
  observer_.events.clear();
  sockets_->connectError = 0;
  ConnectAndAccept();
  signal_->Disconnect();
  EXPECT_EQ(signal_->state(), CLOSED);
  EXPECT_EQ(observer_.events, (Events{"disconnected 0"}));
}

// --- Send ------------------------------------------------------------------

TEST_F(MsgpackSignalTest, SendGuards) {
  EXPECT_FALSE(signal_->Send(Header(1028)));
  EXPECT_TRUE(HasLine(Lines(), "MsgpackSignal|socket not connect, msg dropped"));
  signal_->Connect("10.0.0.1", 7000);
  EXPECT_FALSE(signal_->Send(Header(1028)));
  EXPECT_TRUE(HasLine(Lines(), "MsgpackSignal|socket not connected,drop msg"));
  socket().Accept();
  EXPECT_TRUE(signal_->Send(Header(1028)));
  EXPECT_EQ(socket().sent, Hex("93cd0404a0a0"));
  socket().sendError = ECONNRESET;
  EXPECT_FALSE(signal_->Send(Header(1028)));
  EXPECT_FALSE(signal_->IsConnected());
  EXPECT_EQ(observer_.events, (Events{"connected 127.0.0.1:40000", "disconnected 0"}));
}

// A burst past the limit waits instead of being lost: all of it leaves, no
// more than 200 messages in any 1000 ms, in order; a call message goes
// ahead of what waits.
TEST_F(MsgpackSignalTest, BurstIsQueuedWithinTheLimitOf200PerSecond) {
  ConnectAndAccept();
  signal_->EnableObjectLog(false);
  const size_t one = Header(1036).size();
  for (int i = 0; i < 1000; ++i) ASSERT_TRUE(signal_->Send(Header(1036))) << i;
  EXPECT_EQ(socket().sent.size(), 200 * one);
  const std::string call = Header(kMsgCallRequest);
  ASSERT_TRUE(signal_->Send(call));
  std::vector<size_t> sentAt;  // bytes sent at each ms
  for (int ms = 0; ms < 5000; ++ms) {
    sentAt.push_back(socket().sent.size());
    clock_.AdvanceMs(1);
  }
  sentAt.push_back(socket().sent.size());
  EXPECT_EQ(socket().sent.size(), 1000 * one + call.size());
  EXPECT_EQ(socket().sent.find(call), 200 * one) << "the call message leaves first when the slots open";
  for (size_t from = 0; from + 1000 < sentAt.size(); ++from)
    ASSERT_LE(sentAt[from + 1000] - sentAt[from], 200 * one + call.size()) << "window from ms " << from;
  EXPECT_EQ(signal_->queuedSends(), 0u);
}

// Background requests (the follow-ups after a device list) share the limit
// of 200 in any 1000 ms but wait behind every other message, so the user's
// own requests are not held up by them; a new batch replaces what still
// waits of the last one.
TEST_F(MsgpackSignalTest, BackgroundBatchWaitsBehindRequestsAndIsReplaced) {
  ConnectAndAccept();
  signal_->EnableObjectLog(false);
  const std::string followUp = Header(1058), request = Header(1036), replaced = Header(1069);
  const size_t one = followUp.size();
  ASSERT_EQ(request.size(), one);
  ASSERT_EQ(replaced.size(), one);
  // 360 follow-ups: 200 leave at once, 160 wait.
  ASSERT_TRUE(signal_->SendBackground(std::vector<std::string>(360, followUp)));
  EXPECT_EQ(socket().sent, Repeat(followUp, 200));
  EXPECT_EQ(signal_->queuedSends(), 160u);
  // The user's requests pass the waiting follow-ups.
  for (int i = 0; i < 50; ++i) ASSERT_TRUE(signal_->Send(request));
  clock_.AdvanceMs(999);
  EXPECT_EQ(socket().sent.size(), 200 * one);
  clock_.AdvanceMs(1);
  EXPECT_EQ(socket().sent.substr(200 * one), Repeat(request, 50) + Repeat(followUp, 150));
  // A new list's follow-ups replace the 10 still waiting.
  ASSERT_TRUE(signal_->SendBackground(std::vector<std::string>(20, replaced)));
  EXPECT_EQ(signal_->queuedSends(), 20u);
  clock_.AdvanceMs(5000);
  EXPECT_EQ(socket().sent.substr(400 * one), Repeat(replaced, 20));
  EXPECT_EQ(signal_->queuedSends(), 0u);
  // Nothing waits: a batch leaves at once, as the connection allows.
  ASSERT_TRUE(signal_->SendBackground({followUp, followUp}));
  EXPECT_EQ(socket().sent.substr(420 * one), Repeat(followUp, 2));
}

// The queue has a bound: past it a send is refused, and a closed connection
// drops what waited.
TEST_F(MsgpackSignalTest, QueueBoundRefusesAndCloseDropsTheQueue) {
  ConnectAndAccept();
  signal_->EnableObjectLog(false);
  const size_t total = SendRateRing::kSize + MsgpackSignal::kSendQueueLimit;
  for (size_t i = 0; i < total; ++i) ASSERT_TRUE(signal_->Send(Header(1036))) << i;
  EXPECT_FALSE(signal_->Send(Header(1036)));
  EXPECT_TRUE(HasLine(Lines(), "MsgpackSignal|exceed send limite, message dropped"));
  signal_->Disconnect();
  EXPECT_EQ(signal_->queuedSends(), 0u);
  const size_t sent = socket().sent.size();
  clock_.AdvanceMs(2000);
  EXPECT_EQ(socket().sent.size(), sent);
}

// A queue full of requests and background follow-ups never refuses a
// keep-alive or a call message: they have a bound of their own, ahead of it.
TEST_F(MsgpackSignalTest, FullQueueStillTakesUrgentMessagesWithinTheirOwnBound) {
  ConnectAndAccept();
  signal_->EnableObjectLog(false);
  signal_->EnableKeepAlive(false);
  ASSERT_TRUE(signal_->SendBackground(std::vector<std::string>(3000, Header(1058))));
  int refused = 0;
  for (int i = 0; i < 15000; ++i) refused += signal_->Send(Header(1036)) ? 0 : 1;
  EXPECT_GT(refused, 0) << "the requests did fill the queue";
  EXPECT_TRUE(signal_->Send(kKeepAlive));
  EXPECT_TRUE(signal_->Send(Header(kMsgCallRequest)));
  // The urgent bound holds too: a flood of urgent messages cannot grow the
  // queue without end.
  size_t urgentTaken = 2;
  while (urgentTaken < 2 * MsgpackSignal::kUrgentQueueLimit && signal_->Send(Header(kMsgSdp))) ++urgentTaken;
  EXPECT_EQ(urgentTaken, MsgpackSignal::kUrgentQueueLimit);
  const size_t before = socket().sent.size();
  clock_.AdvanceMs(1000);
  EXPECT_EQ(socket().sent.substr(before, kKeepAlive.size()), kKeepAlive)
      << "the keep-alive leaves first once a slot opens";
}

// Logged objects carry no password hash and no session.
TEST_F(MsgpackSignalTest, SentAndReceivedSignInsAreRedactedInTheLog) {
  ConnectAndAccept();
  LoginInfo info;
  info.user = "demo@example.com";
  info.version = "1.4.0.7";
  const std::string md5 = "0123456789abcdef0123456789abcdef";
  ASSERT_TRUE(signal_->Send(PackRequest(MakeUserLoginReq(info, md5))));
  ASSERT_TRUE(signal_->Send(PackRequest(MakeLoginWithSessionReq("session-secret-1", 0, "", "1.4.0.7", ""))));
  socket().Deliver(PackRequest(MakeUserLoginReq(info, md5)));
  bool sawSend = false;
  bool sawRecv = false;
  for (const auto& line : Lines()) {
    EXPECT_EQ(line.find(md5), std::string::npos) << line;
    EXPECT_EQ(line.find("session-secret-1"), std::string::npos) << line;
    sawSend |= line.find("send obj:[1012, \"\", \"\", 0, \"demo@example.com\", \"***\"") != std::string::npos;
    sawRecv |= line.find("recv obj:[1012, \"\", \"\", 0, \"demo@example.com\", \"***\"") != std::string::npos;
  }
  EXPECT_TRUE(sawSend);
  EXPECT_TRUE(sawRecv);
}

}  // namespace
}  // namespace tavrin
