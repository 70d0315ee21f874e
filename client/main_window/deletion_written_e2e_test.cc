// A day's deletion through the main window's message work (its storage
// worker and paced sender) into the real entry object and signalling
// connection, on the scripted socket and the fake clock: the rows go only
// once the request is written, and a request the connection never wrote
// leaves them marked for the next sync. The connection's thread wraps the
// test's own thread.
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "client/db/db.h"
#include "client/db/db_test_support.h"
#include "client/main_window/main_message_work.h"
#include "client/messages/local_day_range.h"
#include "client/messages/message_deletion.h"
#include "sdk/api/signal_api_test_fixture.h"

namespace tavrin::testing {
namespace {

constexpr char kUser[] = "me";
constexpr LocalDayRange kDay = {1700006400, 1700092800};
const std::vector<int64_t> kDayTimes = {1700010000, 1700020000, 1700030000};
constexpr int64_t kOtherDay = 1700100000;

class DeletionWrittenE2eTest : public SignalApiTest {
 protected:
  void SetUp() override {
    SignalApiTest::SetUp();
    LogIn();
    ASSERT_EQ(DB::GetInstance()->Open((dir_.path() + "/Client.db").c_str()), 0);
    for (int64_t time : kDayTimes) Seed(time);
    Seed(kOtherDay);
    work_ = std::make_unique<MainMessageWork>(api_, true, [](const std::list<MsgInfoRecord>&) { return 0; });
  }
  void TearDown() override {
    work_.reset();
    DB::Release();
    SignalApiTest::TearDown();
  }
  void Seed(int64_t time) { ASSERT_GT(DB::GetInstance()->InsertMsgInfo(MakeMsg(kUser, kMsgSrcCamera, kCid, time)), 0); }
  // Rows of the device marked deleted and not yet asked of the server.
  int Marked() {
    MsgInfoRows rows;
    return DB::GetInstance()->GetUnsyncedMsgInfo(kUser, kCid, rows);
  }
  // How many times the deletion request the SDK was given reached the
  // socket (the sync asks with the same request).
  int DeletionsWritten() {
    const std::vector<std::string> requests = conductor_->sent.Get();
    if (requests.empty()) return 0;
    const std::string& sent = sockets_->last().sent;
    int n = 0;
    for (size_t at = sent.find(requests[0]); at != std::string::npos; at = sent.find(requests[0], at + 1)) ++n;
    return n;
  }

  std::unique_ptr<MainMessageWork> work_;
};

// The day's request waits behind the spent window when the connection
// closes: its rows stay marked, and the next sign-in's sync asks again;
// once written, they go. The other day's row stays shown throughout.
TEST_F(DeletionWrittenE2eTest, ADayDeletedJustBeforeADropStaysMarkedAndIsAskedAgain) {
  Connect();
  SpendTheWindow();
  MessageDeletion deletion(*work_, kUser);
  deletion.DeleteDay({kCid}, kDay);
  ASSERT_TRUE(PumpUntil([&] { return signal_->queuedSends() == 1; })) << "the day's request never waited";
  sockets_->last().PeerClose(ECONNRESET);
  work_->WaitIdle();
  EXPECT_EQ(Marked(), 3) << "the rows went with a request that was never written";
  EXPECT_EQ(DeletionsWritten(), 0);

  // The next sign-in: the sync asks again, and this time it is written.
  Connect();
  deletion.SyncMarked({kCid});
  ASSERT_TRUE(PumpUntil([&] { return DeletionsWritten() == 1; }));
  ASSERT_TRUE(PumpUntil([&] {
    work_->storage().WaitIdle();
    return Marked() == 0;
  }));
  MsgInfoRows shown;
  ASSERT_EQ(DB::GetInstance()->GetMsgInfoPage(kUser, kMsgSrcCamera, 100, 0, shown), 1);
  EXPECT_EQ(shown.front()->TimeStamp, kOtherDay);
}

// Closing the main window with the connection up and the day's request
// still in the connection's queue: the close waits for the connection to
// write it (at the connection's own pace, not the sender's), and the rows go
// with it before the store stops.
TEST_F(DeletionWrittenE2eTest, ClosingWritesTheWaitingRequestAndRemovesItsRows) {
  Connect();
  SpendTheWindow();
  MessageDeletion deletion(*work_, kUser);
  deletion.DeleteDay({kCid}, kDay);
  ASSERT_TRUE(PumpUntil([&] { return signal_->queuedSends() == 1; }));
  std::thread closing([&] { work_->Stop(); });
  clock_.AdvanceMs(1000);  // the connection's pace lets the queue go
  closing.join();
  EXPECT_TRUE(signal_->IsConnected());
  EXPECT_EQ(signal_->queuedSends(), 0u);
  EXPECT_EQ(DeletionsWritten(), 1);
  EXPECT_EQ(Marked(), 0);
}

}  // namespace
}  // namespace tavrin::testing
