// A large message list through the signalling connection: its entries reach
// the summaries one at a time, and no other message is handed on with a raw
// list. The connection's thread wraps the test's own, on the fake clock and
// the scripted socket.
#include <gtest/gtest.h>
#include <msgpack/object.hpp>

#include <memory>
#include <string>
#include <vector>

#include "base/fake_clock.h"
#include "base/log_test_support.h"
#include "base/thread.h"
#include "sdk/api/sdk_record_mapping.h"
#include "sdk/msg/msg_codec_fixtures.h"
#include "sdk/msg/msg_raw_list.h"
#include "sdk/msg/signal_answers.h"
#include "sdk/net/fake_host_lookup.h"
#include "sdk/signal/fake_signal_socket.h"
#include "sdk/signal/msgpack_signal.h"

namespace tavrin {
namespace {

std::string SummariesText(const std::vector<MessageSummary>& list) {
  std::string out;
  for (const MessageSummary& s : list)
    out += std::to_string(s.msgType) + " " + std::to_string(s.time) + " " + s.cid + " " +
           std::to_string(s.deviceType) + " " + s.text + "\n";
  return out;
}

bool HoldsRawList(const msgpack::object& object) {
  if (IsMsgRawList(object)) return true;
  if (object.type == msgpack::type::ARRAY) {
    for (uint32_t i = 0; i < object.via.array.size; ++i)
      if (HoldsRawList(object.via.array.ptr[i])) return true;
  }
  if (object.type == msgpack::type::MAP) {
    for (uint32_t i = 0; i < object.via.map.size; ++i)
      if (HoldsRawList(object.via.map.ptr[i].key) || HoldsRawList(object.via.map.ptr[i].val)) return true;
  }
  return false;
}

// Converts message lists as the SDK does; records every other message's id
// and whether it came with a raw list.
class ConvertingObserver : public SignalObserver {
 public:
  void OnConnected(Signal*, int, const rtc::SocketAddress&) override {}
  void OnDisconnected(Signal*, int, int error) override { events.push_back("disconnected " + std::to_string(error)); }
  void OnServerConnectionFailure(Signal*, int, int) override {}
  void OnMessage(Signal*, int, const MsgHeader& header, const msgpack::object& object) override {
    if (header.msgId != kMsgMsgListRsp) {
      events.push_back("message " + std::to_string(header.msgId) + (HoldsRawList(object) ? " raw" : ""));
      return;
    }
    const msgpack::object& list = object.via.array.ptr[object.via.array.size - 1];
    const std::string how = IsMsgRawList(list) ? " raw" : " built";
    std::vector<MessageSummary> summaries;
    ToMessageSummaries(object, summaries);  // a malformed entry throws: the message is dropped
    events.push_back("summaries" + how);
    text = SummariesText(summaries);
  }
  std::vector<std::string> events;
  std::string text;
};

class MessageListReceiveTest : public testing::LogTest {
 protected:
  void SetUp() override {
    LogTest::SetUp();
    ASSERT_TRUE(thread_.WrapCurrent([] {}));
    auto sockets = std::make_unique<testing::FakeSocketFactory>();
    sockets_ = sockets.get();
    signal_ = std::make_unique<MsgpackSignal>(0, &thread_, std::move(sockets),
                                              std::make_unique<testing::FakeLookupFactory>());
    signal_->SetObserver(&observer_);
    signal_->EnableObjectLog(false);
    lines_ = Capture(LS_INFO);
  }
  void TearDown() override {
    signal_.reset();
    thread_.UnwrapCurrent();
    LogTest::TearDown();
  }
  // Delivers `bytes` on a new connection, whole or in reads of `piece`
  // bytes, and runs the thread until everything is handled.
  void Receive(const std::string& bytes, size_t piece) {
    signal_->Connect("10.0.0.1", 7000);
    sockets_->last().Accept();
    ASSERT_TRUE(signal_->IsConnected());
    std::vector<std::string> reads;
    if (piece == 0) piece = bytes.size();
    for (size_t at = 0; at < bytes.size(); at += piece) reads.push_back(bytes.substr(at, piece));
    sockets_->last().Deliver(std::move(reads));
    while (thread_.ProcessMessages() > 0) {
    }
  }
  bool Logged(const std::string& text) {
    for (const std::string& line : lines_->Lines())
      if (line.find(text) != std::string::npos) return true;
    return false;
  }

  rtc::ScopedFakeClock clock_;
  rtc::Thread thread_{"WorkerThread"};
  testing::FakeSocketFactory* sockets_ = nullptr;
  ConvertingObserver observer_;
  std::unique_ptr<MsgpackSignal> signal_;
  std::shared_ptr<testing::CapturedLines> lines_;
};

MsgMsgEntry Entry(int i) {
  MsgMsgEntry entry;
  entry.msgType = i % 3 == 0 ? 1 : i % 3 == 1 ? 10 : 14;
  entry.cid = "cid-" + std::to_string(1000 + i % 997);
  entry.os = i % 5 == 0 ? -1 : 4;
  entry.time = 1700000000 + i;
  entry.text1 = "Motion detected in the garden by the gate " + std::to_string(i);
  entry.text2 = "Someone rang";
  entry.userName = "Κάμερα σαλονιού δίπλα στη βιβλιοθήκη";
  entry.pictures = {"pic-" + std::to_string(i) + ".jpg"};
  return entry;
}

// Summaries of a message list of over 1 MiB, whole and in small reads, are
// those of the fully built answer; a malformed entry deep in it drops that
// message only, with its log line, and the next message still arrives.
TEST_F(MessageListReceiveTest, LargeListGivesTheSummariesOfTheBuiltAnswer) {
  MsgMsgListRsp answer;
  for (int i = 0; i < 12000; ++i) answer.messages.push_back(Entry(i));
  const std::string bytes = PackMsg(answer);
  ASSERT_GT(bytes.size(), MsgStreamUnpacker::kRawValueBytes);
  std::vector<MessageSummary> expected;
  for (const MsgMsgEntry& e : answer.messages) expected.push_back(ToMessageSummary(e));
  // Entry 9,000 with a string in place of its type.
  std::string malformed = PackMsg(answer);
  MsgMsgListRsp marked = answer;
  marked.messages[9000].msgType = 0x5a;  // a positive fixint found once, at its place
  const std::string markedBytes = PackMsg(marked);
  size_t at = 0;
  while (at < bytes.size() && bytes[at] == markedBytes[at]) ++at;
  ASSERT_LT(at, bytes.size());
  malformed[at] = static_cast<char>(0xa0);  // "" where an int is expected
  const std::string next = PackMsgHeader(MsgHeader(1013));

  for (const size_t piece : {size_t{0}, size_t{4096}}) {
    SCOPED_TRACE(piece ? "in 4096-byte reads" : "whole");
    observer_.events.clear();
    observer_.text.clear();
    Receive(bytes + next, piece);
    EXPECT_EQ(observer_.events, (std::vector<std::string>{"summaries raw", "message 1013"}));
    EXPECT_TRUE(observer_.text == SummariesText(expected));
    signal_->Disconnect();

    observer_.events.clear();
    Receive(malformed + next, piece);
    EXPECT_EQ(observer_.events, (std::vector<std::string>{"message 1013"}));
    EXPECT_TRUE(signal_->IsConnected());
    EXPECT_TRUE(Logged("MsgpackSignal|msgpack unpack failed:[1035, "));
    signal_->Disconnect();
  }
}

// Every other message, however large and long its lists, arrives built:
// no raw list reaches a handler that does not read them.
TEST_F(MessageListReceiveTest, OtherLargeMessagesArriveBuilt) {
  MsgGetMsgByTimeRsp page;
  for (int i = 0; i < 12000; ++i) page.messages.push_back(Entry(i));
  const std::string bytes = PackMsg(page);
  ASSERT_GT(bytes.size(), MsgStreamUnpacker::kRawValueBytes);
  for (const size_t piece : {size_t{0}, size_t{4096}}) {
    SCOPED_TRACE(piece ? "in 4096-byte reads" : "whole");
    observer_.events.clear();
    Receive(bytes + PackMsgHeader(MsgHeader(1013)), piece);
    EXPECT_EQ(observer_.events, (std::vector<std::string>{"message 1037", "message 1013"}));
    signal_->Disconnect();
  }
}

}  // namespace
}  // namespace tavrin
