// The ledger between the window's thread, which asks for pages and deletes
// rows, and the SDK's thread, which stores the answers: run under
// ThreadSanitizer as well.
#include <gtest/gtest.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <set>
#include <thread>

#include "client/messages/message_request_ledger.h"

namespace tavrin {
namespace {

// Each round asks for a page, hands its answer (made before the deletion) to
// the storing thread and deletes the answer's row at once, as the database
// does: whichever runs first, the row must not survive.
TEST(MessageRequestLedgerThreads, AnswersStoredBesideDeletionsLeaveNoDeletedRow) {
  constexpr int kRounds = 2000;
  MessageRequestLedger ledger;
  std::mutex dbLock;
  std::set<int64_t> rows;
  std::mutex queueLock;
  std::condition_variable wake;
  std::deque<int64_t> answers;
  bool done = false;

  std::thread storing([&] {
    for (;;) {
      int64_t time = 0;
      {
        std::unique_lock<std::mutex> lock(queueLock);
        wake.wait(lock, [&] { return done || !answers.empty(); });
        if (answers.empty()) return;
        time = answers.front();
        answers.pop_front();
      }
      PushMessage message;
      message.cid = "a";
      message.time = time;
      std::vector<PushMessage> page{message};
      ledger.Store("a", page, [&](const std::vector<PushMessage>& kept, bool) {
        std::lock_guard<std::mutex> lock(dbLock);
        for (const PushMessage& m : kept) rows.insert(m.time);
      });
    }
  });
  for (int64_t time = 1; time <= kRounds; ++time) {
    ledger.Asked("a", 0);
    ledger.Sent("a", 0, true, ledger.Connection());
    {
      std::lock_guard<std::mutex> lock(queueLock);
      answers.push_back(time);
    }
    wake.notify_one();
    ledger.Deleted("a", time, time);
    std::lock_guard<std::mutex> lock(dbLock);
    rows.erase(time);
  }
  {
    std::lock_guard<std::mutex> lock(queueLock);
    done = true;
  }
  wake.notify_one();
  storing.join();
  EXPECT_TRUE(rows.empty()) << rows.size() << " deleted rows came back, the first at " << *rows.begin();
  EXPECT_TRUE(ledger.Idle());
}

}  // namespace
}  // namespace tavrin
