// MessageStorageWorker: the client's own thread for writing messages into
// Client.db. The SDK's reading thread only hands received pages on, and the
// window posts its writes (read marks, deletion marks); neither waits for a
// disk sync, so a ring or a keep-alive answer is never held behind them.
//
// Order: jobs run in the order posted. Row jobs waiting together (at most
// kMaxBatchPages pages and kMaxBatchRows rows, a page over that alone) are
// stored in one transaction; their `stored` callbacks
// then run in the same order. Any other job runs alone, between them, so it
// sees every row posted before it. A read (PostRead) is the exception: it
// goes ahead of the row jobs still waiting, behind every other job, so what
// the window waits for is never queued behind a burst of pages; rows it
// misses reach the window through their own `stored` callbacks. Batches
// form from the queue itself: pages
// that arrive while a transaction commits go into the next one, and nothing
// waits for a timer.
//
// Refusals: a batch the store refuses as busy (another program holds the
// file) is tried again after growing waits (kBusyWaitsMs), the jobs behind it
// waiting so nothing overtakes it. A batch that still cannot be stored (busy
// past the last wait, a full disk, any other failure) is reported once to
// `refused`, and the `again` callbacks of its row jobs are kept: they run
// (to ask the server for those rows again) after the next batch that is
// stored, as storing works again.
//
// Stop() refuses new jobs, runs those already queued (a mark the user made
// is not lost; a busy store is tried once more, not waited for) and joins
// the thread.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <list>
#include <mutex>
#include <thread>
#include <vector>

#include "client/db/msg_info_record.h"

namespace tavrin {

class MessageStorageWorker {
 public:
  static constexpr size_t kMaxBatchPages = 50;
  // A read waits for the batch being stored: on a loaded core a thousand
  // rows take some 75 ms, five thousand well over a quarter of a second.
  static constexpr size_t kMaxBatchRows = 1000;
  // A server flooding answers must not grow memory without bound.
  static constexpr size_t kMaxQueued = 20000;
  // What StoreRows returns: 0 on success, kStoreBusy when another
  // connection holds the file, kStoreFull when the disk or the database is
  // full, kStoreUnwritable when the file cannot be written (read-only, a
  // journal that cannot be made, an I/O error); any other value is another
  // failure.
  static constexpr int kStoreBusy = -100;
  static constexpr int kStoreFull = -101;
  static constexpr int kStoreUnwritable = -102;
  // Stores the rows in one transaction; 0 on success.
  using StoreRows = std::function<int(const std::list<MsgInfoRecord>&)>;
  // Waits between the tries of a busy batch: more than a minute in all.
  static constexpr int kBusyWaitsMs[] = {250, 500, 1000, 2000, 4000, 8000, 16000, 32000};
  // At most this many `again` callbacks are kept; older ones are dropped
  // with a log line (their pages come with the next sign-in's summaries).
  static constexpr size_t kMaxAgain = 1000;
  // Waits `ms` unless the worker stops first (then returns at once).
  using Wait = std::function<void(int ms)>;
  // Hears of a batch not stored: its StoreRows result (never 0). Runs on
  // this thread, right after the StoreRows that failed.
  using Refused = std::function<void(int result)>;

  explicit MessageStorageWorker(StoreRows store, Refused refused = nullptr, Wait wait = nullptr);
  ~MessageStorageWorker();
  MessageStorageWorker(const MessageStorageWorker&) = delete;
  MessageStorageWorker& operator=(const MessageStorageWorker&) = delete;

  // Any thread: stores `rows` (may be empty) with the pages queued beside
  // them, then runs `stored` on this thread. False (and nothing run) when
  // the queue is full or the worker stopped.
  // `again`, when given, runs on this thread if the rows were not stored,
  // after the next batch that is.
  bool PostRows(std::list<MsgInfoRecord> rows, std::function<void()> stored, std::function<void()> again = nullptr);
  // As PostRows, with the `count` rows made on this thread as their batch is
  // stored: a burst of pages waits in its compact form, not as records.
  using MakeRows = std::function<std::list<MsgInfoRecord>()>;
  bool PostRowsMadeLater(MakeRows make, size_t count, std::function<void()> stored,
                         std::function<void()> again = nullptr);
  // Any thread: runs `job` on this thread after everything posted before it.
  bool Post(std::function<void()> job);
  // Any thread: runs `job` on this thread after every job but the row jobs
  // posted before it (those still waiting run after it).
  bool PostRead(std::function<void()> job);
  // Any thread: as Post, for a job that writes nothing a read needs (it
  // reads what the pages before it stored): a read posted later may run
  // before it, so the user's reads never wait behind those pages.
  bool PostAfterRows(std::function<void()> job);
  // Any thread: as Post, with `tag` naming the job for LastQueuedIs.
  bool PostTagged(const void* tag, std::function<void()> job);
  // Any thread: whether the job at the queue's end, not yet started, was
  // posted with `tag`: what it is given now runs as if posted now.
  bool LastQueuedIs(const void* tag);
  // Waits until nothing is queued or running.
  void WaitIdle();
  void Stop();
  // True on the worker's own thread.
  bool OnWorkerThread() const { return std::this_thread::get_id() == thread_.get_id(); }

 private:
  struct Job {
    bool rows = false;
    std::list<MsgInfoRecord> records;
    std::function<void()> run;  // `stored`, or the job itself
    std::function<void()> again;
    MakeRows make;              // the records, made when stored
    bool readsMayPass = false;  // a rows job, or a PostAfterRows job
    size_t count = 0;           // rows of a rows job, made or to make
    const void* tag = nullptr;  // see PostTagged
  };
  bool Enqueue(Job job, bool aheadOfRows = false);
  void Work();
  // Runs the row jobs at the front of `batch` in one transaction.
  void StoreBatch(std::deque<Job>& batch);
  // Stores the rows, trying a busy store again after each wait.
  int StoreWithRetries(const std::list<MsgInfoRecord>& rows);
  void WaitUnlessStopping(int ms);

  const StoreRows store_;
  const Refused refused_;
  const Wait wait_;
  std::vector<std::function<void()>> again_;  // worker thread only
  std::mutex lock_;  // guards queue_, running_, stopping_
  std::condition_variable wake_;
  std::condition_variable idle_;
  std::deque<Job> queue_;
  bool running_ = false;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace tavrin
