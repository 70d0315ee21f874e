// MessageStorageWorker: the client's own thread for writing messages into
// Client.db. The SDK's reading thread only hands received pages on, and the
// window posts its writes (read marks, deletion marks); neither waits for a
// disk sync, so a ring or a keep-alive answer is never held behind them.
//
// Order: jobs run in the order posted. Row jobs waiting together (at most
// kMaxBatchPages) are stored in one transaction; their `stored` callbacks
// then run in the same order. Any other job runs alone, between them, so it
// sees every row posted before it. A read (PostRead) is the exception: it
// goes ahead of the row jobs still waiting, behind every other job, so what
// the window waits for is never queued behind a burst of pages; rows it
// misses reach the window through their own `stored` callbacks. Batches
// form from the queue itself: pages
// that arrive while a transaction commits go into the next one, and nothing
// waits for a timer.
//
// Stop() refuses new jobs, runs those already queued (a mark the user made
// is not lost) and joins the thread.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <list>
#include <mutex>
#include <thread>

#include "client/db/msg_info_record.h"

namespace tavrin {

class MessageStorageWorker {
 public:
  static constexpr size_t kMaxBatchPages = 50;
  // A server flooding answers must not grow memory without bound.
  static constexpr size_t kMaxQueued = 20000;
  // Stores the rows in one transaction; 0 on success.
  using StoreRows = std::function<int(const std::list<MsgInfoRecord>&)>;

  explicit MessageStorageWorker(StoreRows store);
  ~MessageStorageWorker();
  MessageStorageWorker(const MessageStorageWorker&) = delete;
  MessageStorageWorker& operator=(const MessageStorageWorker&) = delete;

  // Any thread: stores `rows` (may be empty) with the pages queued beside
  // them, then runs `stored` on this thread. False (and nothing run) when
  // the queue is full or the worker stopped.
  bool PostRows(std::list<MsgInfoRecord> rows, std::function<void()> stored);
  // As PostRows, with the rows made on this thread as their batch is
  // stored: a burst of pages waits in its compact form, not as records.
  using MakeRows = std::function<std::list<MsgInfoRecord>()>;
  bool PostRowsMadeLater(MakeRows make, std::function<void()> stored);
  // Any thread: runs `job` on this thread after everything posted before it.
  bool Post(std::function<void()> job);
  // Any thread: runs `job` on this thread after every job but the row jobs
  // posted before it (those still waiting run after it).
  bool PostRead(std::function<void()> job);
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
    MakeRows make;              // the records, made when stored
  };
  bool Enqueue(Job job, bool aheadOfRows = false);
  void Work();
  // Runs the row jobs at the front of `batch` in one transaction.
  void StoreBatch(std::deque<Job>& batch);

  const StoreRows store_;
  std::mutex lock_;  // guards queue_, running_, stopping_
  std::condition_variable wake_;
  std::condition_variable idle_;
  std::deque<Job> queue_;
  bool running_ = false;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace tavrin
