// The deletions (1038, 1044, 1085) answer 0 only once the connection has
// written their request. The entry object runs over a real MsgpackSignal on
// the scripted socket and the fake clock; the connection's thread wraps the
// test's own thread, and each deletion is called from a plain thread that
// waits while the test decides how its request's wait ends.
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "sdk/api/signal_api_test_fixture.h"

namespace tavrin::testing {
namespace {

using StopFlag = const std::atomic<bool>*;

struct Deletion {
  const char* name;
  std::function<int32_t(QztApi&, StopFlag)> call;
};

const std::vector<Deletion>& Deletions() {
  static const std::vector<Deletion> kDeletions = {
      {"ClearMsgByCid (1038)", [](QztApi& api, StopFlag stop) { return api.ClearMsgByCid(kCid, stop); }},
      {"DelMsgByCid (1044)",
       [](QztApi& api, StopFlag stop) {
         DelMsgInfo info;
         info.cid = kCid;
         info.times = {1700000000, 1700000060};
         info.deleteFlag = true;
         return api.DelMsgByCid(std::move(info), stop);
       }},
      {"DelDoorBellCallerByTime (1085)",
       [](QztApi& api, StopFlag stop) { return api.DelDoorBellCallerByTime(kCid, 1700000000, stop); }},
  };
  return kDeletions;
}

class DeletionWrittenTest : public SignalApiTest {
 protected:
  void SetUp() override {
    SignalApiTest::SetUp();
    LogIn();
  }
  // A new connection whose send window is spent: 200 follow-ups written in
  // the last 1000 ms.
  void ConnectWithTheWindowSpent() {
    Connect();
    SpendTheWindow();
    ASSERT_EQ(signal_->queuedSends(), 0u);
    conductor_->sent.Take();
  }
  // The one request handed to the conductor since the last call.
  std::string TheRequest() {
    const std::vector<std::string> sent = conductor_->sent.Take();
    return sent.size() == 1 ? sent[0] : std::string();
  }
  bool Written(const std::string& request) {
    return !request.empty() && sockets_->last().sent.find(request) != std::string::npos;
  }
};

// How the wait of a deletion queued behind the spent window ends: only a
// written request answers 0; one dropped with the connection, or still
// waiting when the caller's sender stops, does not.
TEST_F(DeletionWrittenTest, TheAnswerSaysWhetherTheRequestWasWritten) {
  struct End {
    const char* name;
    std::function<void(std::atomic<bool>& stop)> act;
    bool written;
  };
  const std::vector<End> ends = {
      {"a slot opens", [this](std::atomic<bool>&) { clock_.AdvanceMs(1000); }, true},
      {"the connection closes first", [this](std::atomic<bool>&) { sockets_->last().PeerClose(ECONNRESET); }, false},
      {"the client disconnects first", [this](std::atomic<bool>&) { signal_->Disconnect(); }, false},
      {"the connection is destroyed first",
       [this](std::atomic<bool>&) {
         conductor_->signal = nullptr;
         signal_.reset();
       },
       false},
      {"the paced sender stops first", [](std::atomic<bool>& stop) { stop = true; }, false},
  };
  for (const Deletion& deletion : Deletions()) {
    for (const End& end : ends) {
      SCOPED_TRACE(std::string(deletion.name) + ", " + end.name);
      if (!signal_) MakeSignal();
      ConnectWithTheWindowSpent();
      std::atomic<bool> stop{false};
      std::atomic<bool> answered{false};
      int32_t result = -1;
      std::thread caller([&] {
        result = deletion.call(*api_, &stop);
        answered = true;
      });
      // Its invoke served, the request waits in the connection's queue.
      ASSERT_TRUE(PumpUntil([&] { return signal_->queuedSends() == 1; }));
      const std::string request = TheRequest();
      ASSERT_FALSE(request.empty());
      EXPECT_FALSE(answered.load()) << "answered while its request waits";
      end.act(stop);
      caller.join();
      if (end.written) {
        EXPECT_EQ(result, QZT_ERROR_NONE);
        EXPECT_TRUE(Written(request));
      } else {
        EXPECT_EQ(result, QZT_ERROR_INTERNAL);
        if (signal_) EXPECT_FALSE(Written(request));
      }
      if (signal_) signal_->Disconnect();
    }
  }
}

// The neighbours: with a slot free the request is written at once and the
// call answers 0 on any thread; on a message-queue thread (here the
// connection's own) a request that must wait answers at once and not 0;
// without a connection nothing waits.
TEST_F(DeletionWrittenTest, WhereNothingWaitsTheCallAnswersAtOnce) {
  for (const Deletion& deletion : Deletions()) {
    SCOPED_TRACE(deletion.name);
    clock_.AdvanceMs(2000);
    signal_->Connect("10.0.0.1", 7000);
    sockets_->last().Accept();
    int32_t fromAThread = -1;
    std::atomic<bool> answered{false};
    std::thread caller([&] {
      fromAThread = deletion.call(*api_, nullptr);
      answered = true;
    });
    ASSERT_TRUE(PumpUntil([&] { return answered.load(); }));
    caller.join();
    EXPECT_EQ(fromAThread, QZT_ERROR_NONE);
    EXPECT_TRUE(Written(TheRequest()));
    EXPECT_EQ(deletion.call(*api_, nullptr), QZT_ERROR_NONE) << "on the connection's thread";
    EXPECT_TRUE(Written(TheRequest()));

    // The two deletions and 198 follow-ups spend the window.
    ASSERT_TRUE(
        signal_->SendBackground(std::vector<std::string>(SendRateRing::kSize - 2, PackMsgHeader(MsgHeader(1058)))));
    ASSERT_EQ(signal_->queuedSends(), 0u);
    conductor_->sent.Take();
    EXPECT_EQ(deletion.call(*api_, nullptr), QZT_ERROR_INTERNAL) << "a message-queue thread waited";
    EXPECT_EQ(signal_->queuedSends(), 1u);
    signal_->Disconnect();
    conductor_->sent.Take();

    int32_t unconnected = -1;
    answered = false;
    std::thread offline([&] {
      unconnected = deletion.call(*api_, nullptr);
      answered = true;
    });
    ASSERT_TRUE(PumpUntil([&] { return answered.load(); }));
    offline.join();
    EXPECT_EQ(unconnected, QZT_ERROR_INTERNAL);
    conductor_->sent.Take();
  }
}

}  // namespace
}  // namespace tavrin::testing
