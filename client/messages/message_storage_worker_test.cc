// The storage worker and the paced sender, without the windows (so the
// ThreadSanitizer build runs them too): pages that wait together are stored
// in one transaction and heard of in order, other jobs run between them in
// order, Stop keeps what was queued; the sender keeps its order and its rate.
#include "client/messages/message_storage_worker.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "client/messages/paced_sender.h"

namespace tavrin {
namespace {

std::list<MsgInfoRecord> Rows(int first, int count) {
  std::list<MsgInfoRecord> rows;
  for (int k = 0; k < count; ++k) {
    MsgInfoRecord row{};
    row.TimeStamp = first + k;
    rows.push_back(row);
  }
  return rows;
}

// A gate the worker's first job waits at, so the test can queue behind it.
class Gate {
 public:
  void Wait() {
    std::unique_lock<std::mutex> lock(lock_);
    entered_ = true;
    wake_.notify_all();
    wake_.wait(lock, [this] { return open_; });
  }
  void WaitEntered() {
    std::unique_lock<std::mutex> lock(lock_);
    wake_.wait(lock, [this] { return entered_; });
  }
  void Open() {
    std::lock_guard<std::mutex> lock(lock_);
    open_ = true;
    wake_.notify_all();
  }

 private:
  std::mutex lock_;
  std::condition_variable wake_;
  bool entered_ = false;
  bool open_ = false;
};

class StorageWorkerTest : public ::testing::Test {
 protected:
  void Note(const std::string& event) {
    std::lock_guard<std::mutex> lock(lock_);
    events_.push_back(event);
  }
  std::vector<std::string> Events() {
    std::lock_guard<std::mutex> lock(lock_);
    return events_;
  }
  MessageStorageWorker::StoreRows Recorder() {
    return [this](const std::list<MsgInfoRecord>& rows) {
      Note("store " + std::to_string(rows.size()) + " from " + std::to_string(rows.front().TimeStamp));
      return 0;
    };
  }

  std::mutex lock_;
  std::vector<std::string> events_;
};

TEST_F(StorageWorkerTest, PagesWaitingTogetherAreOneTransactionHeardOfInOrder) {
  MessageStorageWorker worker(Recorder());
  Gate gate;
  ASSERT_TRUE(worker.Post([&] { gate.Wait(); }));
  gate.WaitEntered();
  // Queued while the worker is busy: 3 pages, a job, 2 pages, an empty page.
  for (int page = 0; page < 3; ++page)
    ASSERT_TRUE(worker.PostRows(Rows(page * 10, 2), [this, page] { Note("page " + std::to_string(page)); }));
  ASSERT_TRUE(worker.Post([this] { Note("job"); }));
  ASSERT_TRUE(worker.PostRows(Rows(30, 3), [this] { Note("page 3"); }));
  // Made on the worker as its batch is stored, in that same transaction.
  bool madeOnWorker = false;
  ASSERT_TRUE(worker.PostRowsMadeLater(
      [&] {
        madeOnWorker = worker.OnWorkerThread();
        return Rows(40, 3);
      },
      [this] { Note("page 4"); }));
  ASSERT_TRUE(worker.PostRows({}, [this] { Note("empty"); }));
  gate.Open();
  worker.WaitIdle();
  EXPECT_TRUE(madeOnWorker);
  EXPECT_EQ(Events(), (std::vector<std::string>{"store 6 from 0", "page 0", "page 1", "page 2", "job",
                                                "store 6 from 30", "page 3", "page 4", "empty"}));
}

// A read goes ahead of the pages still waiting, never ahead of a mark or an
// earlier read, and reads keep their own order.
TEST_F(StorageWorkerTest, AReadGoesAheadOfWaitingPagesOnly) {
  MessageStorageWorker worker(Recorder());
  Gate gate;
  ASSERT_TRUE(worker.Post([&] { gate.Wait(); }));
  gate.WaitEntered();
  ASSERT_TRUE(worker.PostRows(Rows(0, 2), [this] { Note("page 0"); }));
  ASSERT_TRUE(worker.Post([this] { Note("mark"); }));
  for (int page = 1; page < 3; ++page)
    ASSERT_TRUE(worker.PostRows(Rows(page * 10, 1), [this, page] { Note("page " + std::to_string(page)); }));
  ASSERT_TRUE(worker.PostRead([this] { Note("read 1"); }));
  ASSERT_TRUE(worker.PostRead([this] { Note("read 2"); }));
  ASSERT_TRUE(worker.PostRows(Rows(30, 1), [this] { Note("page 3"); }));
  gate.Open();
  worker.WaitIdle();
  EXPECT_EQ(Events(), (std::vector<std::string>{"store 2 from 0", "page 0", "mark", "read 1", "read 2",
                                                "store 3 from 10", "page 1", "page 2", "page 3"}));
}

TEST_F(StorageWorkerTest, ABatchHoldsAtMostItsBoundAndStopKeepsWhatWasQueued) {
  int batches = 0;
  size_t largest = 0;
  auto worker = std::make_unique<MessageStorageWorker>([&](const std::list<MsgInfoRecord>& rows) {
    ++batches;
    largest = std::max(largest, rows.size());
    return 0;
  });
  Gate gate;
  ASSERT_TRUE(worker->Post([&] { gate.Wait(); }));
  gate.WaitEntered();
  const int pages = static_cast<int>(MessageStorageWorker::kMaxBatchPages) * 2 + 1;
  int heard = 0;
  for (int page = 0; page < pages; ++page) ASSERT_TRUE(worker->PostRows(Rows(page, 1), [&] { ++heard; }));
  gate.Open();
  worker->Stop();
  EXPECT_FALSE(worker->Post([] {}));
  EXPECT_EQ(heard, pages);
  EXPECT_EQ(batches, 3);
  EXPECT_EQ(largest, MessageStorageWorker::kMaxBatchPages);
}

TEST(PacedSenderTest, SendsInOrderAtMostItsRateInAnySecond) {
  std::mutex lock;
  int64_t now = 5000;
  std::vector<int64_t> waits;
  std::vector<std::pair<int, int64_t>> sent;  // request, time
  PacedSender::Clock clock;
  clock.nowMs = [&] {
    std::lock_guard<std::mutex> hold(lock);
    return now;
  };
  clock.wait = [&](int64_t ms) {
    std::lock_guard<std::mutex> hold(lock);
    waits.push_back(ms);
    now += ms;
  };
  PacedSender sender(clock);
  const int total = PacedSender::kPerSecond * 2 + 7;
  for (int k = 0; k < total; ++k)
    ASSERT_TRUE(sender.Post([&, k] {
      std::lock_guard<std::mutex> hold(lock);
      sent.emplace_back(k, now);
      if (k == 10) now += 400;  // time passes while sending
    }));
  sender.WaitIdle();
  std::lock_guard<std::mutex> hold(lock);
  ASSERT_EQ(sent.size(), static_cast<size_t>(total));
  for (int k = 0; k < total; ++k) EXPECT_EQ(sent[k].first, k);
  // Each wait ends when the oldest of the last kPerSecond sends is a second old.
  EXPECT_EQ(waits, (std::vector<int64_t>{600, 400, 600}));
  for (size_t k = PacedSender::kPerSecond; k < sent.size(); ++k)
    EXPECT_GE(sent[k].second - sent[k - PacedSender::kPerSecond].second, 1000) << k;
}

TEST(PacedSenderTest, StopDropsWhatWaitsAndRefusesMore) {
  Gate gate;
  int ran = 0;
  PacedSender sender;
  ASSERT_TRUE(sender.Post([&] { gate.Wait(); }));
  gate.WaitEntered();
  ASSERT_TRUE(sender.Post([&] { ++ran; }));
  std::thread stopper([&] { sender.Stop(); });
  // Refused once Stop has begun; what waited is dropped by then.
  while (sender.Post([&] { ++ran; })) std::this_thread::yield();
  gate.Open();
  stopper.join();
  EXPECT_EQ(ran, 0);
}

}  // namespace
}  // namespace tavrin
