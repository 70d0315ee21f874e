// The storage worker and the paced sender, without the windows (so the
// ThreadSanitizer build runs them too): pages that wait together are stored
// in one transaction and heard of in order, other jobs run between them in
// order, Stop keeps what was queued; the sender keeps its order and its rate.
#include "client/messages/message_storage_worker.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "client/db/db.h"
#include "client/db/fault_vfs.h"
#include "client/messages/paced_sender.h"
#include "client/messages/store_rows_in_db.h"
#include "client/testing/test_temp_dir.h"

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
      3, [this] { Note("page 4"); }));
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

// A job that only follows the pages (it reads what they stored and writes
// nothing) keeps its place behind them, but a read posted after it does not
// wait for those pages.
TEST_F(StorageWorkerTest, AReadPassesAJobThatOnlyFollowsThePages) {
  MessageStorageWorker worker(Recorder());
  Gate gate;
  ASSERT_TRUE(worker.Post([&] { gate.Wait(); }));
  gate.WaitEntered();
  ASSERT_TRUE(worker.PostRows(Rows(0, 2), [this] { Note("page 0"); }));
  ASSERT_TRUE(worker.PostAfterRows([this] { Note("digest"); }));
  ASSERT_TRUE(worker.PostRead([this] { Note("read"); }));
  gate.Open();
  worker.WaitIdle();
  EXPECT_EQ(Events(), (std::vector<std::string>{"read", "store 2 from 0", "page 0", "digest"}));
}

// A batch holds at most its pages and its rows (a read waits for the batch
// being stored); a page larger than the row bound goes alone.
TEST_F(StorageWorkerTest, ABatchHoldsAtMostItsBoundAndStopKeepsWhatWasQueued) {
  constexpr size_t kPages = MessageStorageWorker::kMaxBatchPages;
  constexpr size_t kRows = MessageStorageWorker::kMaxBatchRows;
  struct Case {
    const char* name;
    size_t rowsPerPage;
    size_t pages;
    std::vector<size_t> batches;  // rows stored in each transaction
  };
  const Case cases[] = {
      {"small pages: the page bound", 1, kPages * 2 + 1, {kPages, kPages, 1}},
      {"large pages: the row bound", kRows / 3, 7, {kRows / 3 * 3, kRows / 3 * 3, kRows / 3}},
      {"a page over the row bound goes alone", kRows * 2, 2, {kRows * 2, kRows * 2}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<size_t> batches;
    auto worker = std::make_unique<MessageStorageWorker>([&](const std::list<MsgInfoRecord>& rows) {
      batches.push_back(rows.size());
      return 0;
    });
    Gate gate;
    ASSERT_TRUE(worker->Post([&] { gate.Wait(); }));
    gate.WaitEntered();
    int heard = 0;
    for (size_t page = 0; page < c.pages; ++page) {
      // Made later or made now, a page counts its rows alike.
      const int first = static_cast<int>(page * c.rowsPerPage);
      const int count = static_cast<int>(c.rowsPerPage);
      if (page % 2 == 0) {
        ASSERT_TRUE(worker->PostRows(Rows(first, count), [&] { ++heard; }));
      } else {
        ASSERT_TRUE(worker->PostRowsMadeLater([=] { return Rows(first, count); }, c.rowsPerPage, [&] { ++heard; }));
      }
    }
    gate.Open();
    worker->Stop();
    EXPECT_FALSE(worker->Post([] {}));
    EXPECT_EQ(heard, static_cast<int>(c.pages));
    EXPECT_EQ(batches, c.batches);
  }
}

// Rows in MsgInfo, counted through a connection of the test's own.
int64_t StoredRows(const std::string& path) {
  sqlite3* db = nullptr;
  int64_t count = -1;
  sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
  sqlite3_busy_timeout(db, 5000);
  sqlite3_stmt* st = nullptr;
  if (sqlite3_prepare_v2(db, "SELECT count(*) FROM MsgInfo;", -1, &st, nullptr) == SQLITE_OK &&
      sqlite3_step(st) == SQLITE_ROW)
    count = sqlite3_column_int64(st, 0);
  sqlite3_finalize(st);
  sqlite3_close(db);
  return count;
}

// The worker over a real Client.db. Its waits are the test's: each one
// noted, and the test acts on the store while the worker waits.
class StorageWorkerOnDbTest : public StorageWorkerTest {
 protected:
  void SetUp() override { ASSERT_EQ(db_.Open(path().c_str()), 0); }
  std::string path() const { return dir_.File("Client.db"); }
  std::unique_ptr<MessageStorageWorker> MakeWorker(std::function<void(int ms)> onWait) {
    return std::make_unique<MessageStorageWorker>(
        [this](const std::list<MsgInfoRecord>& rows) { return StoreRowsInDb(db_, rows); },
        [this](int result) { Note("refused " + std::to_string(result)); },
        [this, onWait = std::move(onWait)](int ms) {
          Note("wait " + std::to_string(ms));
          if (onWait) onWait(ms);
        });
  }

  TestTempDir dir_;
  DB db_;
};

// Another program holds the file longer than one busy time-out: the batch
// waits for it, then is stored; nothing is refused or asked again, and the
// jobs behind it keep their place.
TEST_F(StorageWorkerOnDbTest, ABusyStoreIsWaitedOutInOrder) {
  sqlite3* holder = nullptr;
  ASSERT_EQ(sqlite3_open(path().c_str(), &holder), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(holder, "BEGIN EXCLUSIVE;", nullptr, nullptr, nullptr), SQLITE_OK);
  int waits = 0;
  auto worker = MakeWorker([&](int) {
    if (++waits == 2) sqlite3_exec(holder, "COMMIT;", nullptr, nullptr, nullptr);
  });
  ASSERT_TRUE(worker->PostRows(Rows(1, 3), [this] { Note("page 1"); }, [this] { Note("ask 1 again"); }));
  ASSERT_TRUE(worker->Post([this] { Note("mark"); }));
  worker->WaitIdle();
  sqlite3_close(holder);
  EXPECT_EQ(Events(), (std::vector<std::string>{"wait 250", "wait 500", "page 1", "mark"}));
  EXPECT_EQ(StoredRows(path()), 3);
}

// A store held past the last wait gives the batch up; it is asked again once
// a later batch is stored.
TEST_F(StorageWorkerOnDbTest, AStoreHeldPastTheLastWaitAsksAgainOnceFreed) {
  sqlite3* holder = nullptr;
  ASSERT_EQ(sqlite3_open(path().c_str(), &holder), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(holder, "BEGIN EXCLUSIVE;", nullptr, nullptr, nullptr), SQLITE_OK);
  auto worker = MakeWorker(nullptr);
  ASSERT_TRUE(worker->PostRows(Rows(1, 3), [this] { Note("page 1"); }, [this] { Note("ask 1 again"); }));
  worker->WaitIdle();
  sqlite3_exec(holder, "COMMIT;", nullptr, nullptr, nullptr);
  sqlite3_close(holder);
  std::vector<std::string> expected;
  for (int ms : MessageStorageWorker::kBusyWaitsMs) expected.push_back("wait " + std::to_string(ms));
  expected.push_back("refused " + std::to_string(MessageStorageWorker::kStoreBusy));
  expected.push_back("page 1");
  EXPECT_EQ(Events(), expected);
  ASSERT_TRUE(worker->PostRows(Rows(10, 1), [this] { Note("page 2"); }, [this] { Note("ask 2 again"); }));
  worker->WaitIdle();
  expected.push_back("page 2");
  expected.push_back("ask 1 again");
  EXPECT_EQ(Events(), expected);
  EXPECT_EQ(StoredRows(path()), 1);
}

// Another program held the store over its open: the first page opens it,
// waiting for the other program as for any busy store.
TEST_F(StorageWorkerOnDbTest, AStoreHeldOverItsOpenIsOpenedByTheFirstPage) {
  db_.Open(nullptr);
  sqlite3* holder = nullptr;
  ASSERT_EQ(sqlite3_open(path().c_str(), &holder), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(holder, "BEGIN EXCLUSIVE;", nullptr, nullptr, nullptr), SQLITE_OK);
  ASSERT_EQ(db_.Open(path().c_str()), -1);
  int waits = 0;
  auto worker = MakeWorker([&](int) {
    if (++waits == 2) sqlite3_exec(holder, "COMMIT;", nullptr, nullptr, nullptr);
  });
  ASSERT_TRUE(worker->PostRows(Rows(1, 3), [this] { Note("page 1"); }, [this] { Note("ask 1 again"); }));
  worker->WaitIdle();
  sqlite3_close(holder);
  EXPECT_EQ(Events(), (std::vector<std::string>{"wait 250", "wait 500", "page 1"}));
  EXPECT_EQ(StoredRows(path()), 3);
}

// A store held over its open and no database by the time it is let go: the
// first page, on the worker's thread, keeps the file aside as the open would
// have, starts a new store and is stored there; the listener hears of it
// there, before the page is.
TEST_F(StorageWorkerOnDbTest, AStoreBrokenWhileHeldOverItsOpenIsKeptAsideByTheFirstPage) {
  db_.Open(nullptr);
  sqlite3* holder = nullptr;
  ASSERT_EQ(sqlite3_open(path().c_str(), &holder), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(holder, "BEGIN EXCLUSIVE;", nullptr, nullptr, nullptr), SQLITE_OK);
  DB::OpenReport report;
  ASSERT_EQ(db_.OpenKeepingBrokenAside(path().c_str(), &report), -1);
  ASSERT_TRUE(report.held);
  std::thread::id heardOn;
  std::string keptAs;
  db_.SetReopenListener([&](int opened, const DB::OpenReport& reopened) {
    Note("heard " + std::to_string(opened));
    std::lock_guard<std::mutex> lock(lock_);
    heardOn = std::this_thread::get_id();
    keptAs = reopened.keptAs;
  });
  const std::string junk(40000, '\x5a');
  WriteFileBytes(path(), junk);
  sqlite3_exec(holder, "COMMIT;", nullptr, nullptr, nullptr);
  sqlite3_close(holder);

  auto worker = MakeWorker(nullptr);
  ASSERT_TRUE(worker->PostRows(Rows(1, 3), [this] { Note("page 1"); }, [this] { Note("ask 1 again"); }));
  worker->WaitIdle();
  EXPECT_EQ(Events(), (std::vector<std::string>{"heard 0", "page 1"}));
  std::lock_guard<std::mutex> lock(lock_);
  EXPECT_NE(heardOn, std::this_thread::get_id());
  EXPECT_EQ(ReadFileBytes(keptAs), junk);
  EXPECT_EQ(StoredRows(path()), 3);
}

// A store that cannot be written (open for reading only, no journal can be
// made, a failing disk) refuses each page at once, as unwritable; once it
// can be written the next page is stored and the refused one asked again.
TEST_F(StorageWorkerOnDbTest, AStoreThatCannotBeWrittenRefusesAndAsksAgainOnceItCan) {
  using Fault = testing::FaultVfs::Fault;
  for (const Fault fault : {Fault::kReadOnlyFile, Fault::kNoJournal, Fault::kWriteError}) {
    SCOPED_TRACE(static_cast<int>(fault));
    TestTempDir dir;
    const std::string file = dir.File("Client.db");
    testing::FaultVfs vfs(dir.path());
    DB db;
    ASSERT_EQ(db.Open(file.c_str()), 0);
    vfs.Set(fault);
    if (fault == Fault::kReadOnlyFile) ASSERT_EQ(db.Open(file.c_str()), 0);  // opened for reading
    events_.clear();
    MessageStorageWorker worker([&db](const std::list<MsgInfoRecord>& rows) { return StoreRowsInDb(db, rows); },
                                [this](int result) { Note("refused " + std::to_string(result)); },
                                [this](int ms) { Note("wait " + std::to_string(ms)); });
    ASSERT_TRUE(worker.PostRows(Rows(1, 3), [this] { Note("page 1"); }, [this] { Note("ask 1 again"); }));
    worker.WaitIdle();
    const std::string refused = "refused " + std::to_string(MessageStorageWorker::kStoreUnwritable);
    EXPECT_EQ(Events(), (std::vector<std::string>{refused, "page 1"}));
    vfs.Set(Fault::kNone);
    ASSERT_TRUE(worker.PostRows(Rows(10, 1), [this] { Note("page 2"); }));
    worker.WaitIdle();
    EXPECT_EQ(Events(), (std::vector<std::string>{refused, "page 1", "page 2", "ask 1 again"}));
    EXPECT_EQ(StoredRows(file), 1);
  }
}

// A full store (the database at its page limit) refuses each batch without
// waiting; what was stored before stays, and every page refused is asked
// again, once, after the first batch stored when there is room again.
TEST_F(StorageWorkerOnDbTest, AFullStoreRefusesAndAsksAgainOnceThereIsRoom) {
  ASSERT_EQ(StoreRowsInDb(db_, Rows(1, 5)), 0);
  ASSERT_EQ(db_.ExecForTesting("PRAGMA max_page_count=1;"), SQLITE_OK);  // no page beyond those in use
  auto worker = MakeWorker(nullptr);
  Gate gate;  // the two pages wait together: one batch
  ASSERT_TRUE(worker->Post([&] { gate.Wait(); }));
  gate.WaitEntered();
  for (int page = 1; page <= 2; ++page)
    ASSERT_TRUE(worker->PostRows(
        Rows(page * 1000, 200), [this, page] { Note("page " + std::to_string(page)); },
        [this, page] { Note("ask " + std::to_string(page) + " again"); }));
  gate.Open();
  worker->WaitIdle();
  const std::string refused = "refused " + std::to_string(MessageStorageWorker::kStoreFull);
  EXPECT_EQ(Events(), (std::vector<std::string>{refused, "page 1", "page 2"}));
  EXPECT_EQ(StoredRows(path()), 5);

  ASSERT_TRUE(worker->PostRows(Rows(5000, 200), [this] { Note("page 3"); }, [this] { Note("ask 3 again"); }));
  worker->WaitIdle();
  // Still full: the two first pages stay waiting with the third.
  EXPECT_EQ(Events(), (std::vector<std::string>{refused, "page 1", "page 2", refused, "page 3"}));
  ASSERT_EQ(db_.ExecForTesting("PRAGMA max_page_count=1000000;"), SQLITE_OK);
  ASSERT_TRUE(worker->PostRows(Rows(9000, 1), [this] { Note("page 4"); }));
  worker->WaitIdle();
  EXPECT_EQ(Events(), (std::vector<std::string>{refused, "page 1", "page 2", refused, "page 3", "page 4",
                                                "ask 1 again", "ask 2 again", "ask 3 again"}));
  EXPECT_EQ(StoredRows(path()), 6);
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

// At a close, what waits for its slot is sent at once, in order; then the
// sender stops. Its clock stands still here: one request a second would hold
// the rest for good.
TEST(PacedSenderTest, FinishSendsWhatWaitsWithoutThePacingThenStops) {
  PacedSender::Clock clock;
  clock.nowMs = [] { return int64_t{0}; };
  PacedSender sender(clock, 1);
  std::mutex lock;
  std::vector<int> sent;
  for (int k = 0; k < 5; ++k)
    ASSERT_TRUE(sender.Post([&, k] {
      std::lock_guard<std::mutex> guard(lock);
      sent.push_back(k);
    }));
  sender.Finish();
  EXPECT_EQ(sent, (std::vector<int>{0, 1, 2, 3, 4}));
  EXPECT_FALSE(sender.Post([] {}));
}

}  // namespace
}  // namespace tavrin
