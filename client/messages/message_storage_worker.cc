/*
 * Runs every queued job on one worker thread. The Post calls wrap their callbacks in a Job,
 * Enqueue places it under lock_, and Work takes either a run of leading row jobs, bounded by page
 * and row counts, or one other job, then runs it with the lock released. StoreBatch builds the
 * rows, stores them in one call with busy retries, and keeps the `again` callbacks of a failed
 * batch until a later non-empty batch is stored. WaitIdle watches queue_ and running_; stopping_
 * ends the waits and refuses new jobs.
 */
#include "client/messages/message_storage_worker.h"

#include "client/common/client_log.h"

#include <chrono>
#include <iterator>

namespace tavrin {
MessageStorageWorker::MessageStorageWorker(StoreRows store, Refused refused, Wait wait)
    : store_(std::move(store)), refused_(std::move(refused)), wait_(std::move(wait)) {
  thread_ = std::thread([this] { Work(); });
}

MessageStorageWorker::~MessageStorageWorker() { Stop(); }

bool MessageStorageWorker::PostRows(std::list<MsgInfoRecord> rows, std::function<void()> stored,
                                    std::function<void()> again) {
  const size_t count = rows.size();
  // The count is read before `rows` is moved into the Job, so the batch bounds in Work can use it
  // without looking at the records.
  return Enqueue(Job{true, std::move(rows), std::move(stored), std::move(again), nullptr, false, count});
}

bool MessageStorageWorker::PostRowsMadeLater(MakeRows make, size_t count, std::function<void()> stored,
                                             std::function<void()> again) {
  return Enqueue(Job{true, {}, std::move(stored), std::move(again), std::move(make), false, count});
}

bool MessageStorageWorker::Post(std::function<void()> job) {
  return Enqueue(Job{false, {}, std::move(job), {}, nullptr, false});
}

bool MessageStorageWorker::PostRead(std::function<void()> job) {
  return Enqueue(Job{false, {}, std::move(job), {}, nullptr, false}, true);
}

bool MessageStorageWorker::PostAfterRows(std::function<void()> job) {
  // readsMayPass lets a later PostRead be placed ahead of this job, as it is for row jobs.
  return Enqueue(Job{false, {}, std::move(job), {}, nullptr, true});
}

bool MessageStorageWorker::PostTagged(const void* tag, std::function<void()> job) {
  return Enqueue(Job{false, {}, std::move(job), {}, nullptr, false, 0, tag});
}

bool MessageStorageWorker::LastQueuedIs(const void* tag) {
  std::lock_guard<std::mutex> lock(lock_);
  // A null tag never matches, so untagged jobs are never taken for tagged ones.
  return tag && !queue_.empty() && queue_.back().tag == tag;
}

bool MessageStorageWorker::Enqueue(Job job, bool aheadOfRows) {
  {
    std::lock_guard<std::mutex> lock(lock_);
    if (stopping_) return false;
    if (queue_.size() >= kMaxQueued) {
      LogError("message storage: queue full, a job refused");
      return false;
    }
    // A read walks back over row and readsMayPass jobs only. For a queue [mark, rows, after-rows,
    // rows], it lands right behind the mark.
    auto at = queue_.end();
    // Behind the last job that is not rows: a mark or read posted earlier runs first.
    if (aheadOfRows)
      while (at != queue_.begin() && (std::prev(at)->rows || std::prev(at)->readsMayPass)) --at;
    queue_.insert(at, std::move(job));
  }
  wake_.notify_one();
  return true;
}

void MessageStorageWorker::WaitIdle() {
  std::unique_lock<std::mutex> lock(lock_);
  idle_.wait(lock, [this] { return queue_.empty() && !running_; });
}

void MessageStorageWorker::Stop() {
  {
    std::lock_guard<std::mutex> lock(lock_);
    stopping_ = true;
  }
  wake_.notify_all();
  // A Stop from a job on the worker itself does not join, since the thread cannot join itself.
  if (thread_.joinable() && !OnWorkerThread()) thread_.join();
}

void MessageStorageWorker::Work() {
  std::unique_lock<std::mutex> lock(lock_);
  for (;;) {
    wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
    // An empty queue can only pass the wait when stopping, so jobs queued before Stop still run.
    if (queue_.empty()) break;  // stopping, and everything queued has run
    std::deque<Job> batch;
    if (queue_.front().rows) {
      size_t rows = 0;
      // The first row job is always taken, even past kMaxBatchRows. With pages of 333 rows, three
      // make 999, and a fourth would make 1332, so it waits for the next batch.
      while (!queue_.empty() && queue_.front().rows && batch.size() < kMaxBatchPages &&
             (batch.empty() || rows + queue_.front().count <= kMaxBatchRows)) {
        rows += queue_.front().count;
        batch.push_back(std::move(queue_.front()));
        queue_.pop_front();
      }
    } else {
      batch.push_back(std::move(queue_.front()));
      queue_.pop_front();
    }
    running_ = true;
    // The lock is released while jobs run, so posts from other threads or from callbacks do not
    // block; running_ keeps WaitIdle waiting meanwhile.
    lock.unlock();
    if (batch.front().rows) {
      StoreBatch(batch);
    } else {
      batch.front().run();
    }
    batch.clear();
    lock.lock();
    running_ = false;
    if (queue_.empty()) idle_.notify_all();
  }
  running_ = false;
  idle_.notify_all();
}

void MessageStorageWorker::WaitUnlessStopping(int ms) {
  if (wait_) {
    wait_(ms);
    return;
  }
  std::unique_lock<std::mutex> lock(lock_);
  wake_.wait_for(lock, std::chrono::milliseconds(ms), [this] { return stopping_; });
}

int MessageStorageWorker::StoreWithRetries(const std::list<MsgInfoRecord>& rows) {
  int result = store_(rows);
  for (const int ms : kBusyWaitsMs) {
    // Only a busy result is retried: at most eight waits and nine stores in all. Any other result
    // returns at once.
    if (result != kStoreBusy) break;
    {
      std::lock_guard<std::mutex> lock(lock_);
      // Once stopping, the last busy result is returned without another wait.
      if (stopping_) break;
    }
    LogInfo("message storage: the store is busy, trying again in " + std::to_string(ms) + " ms");
    WaitUnlessStopping(ms);
    result = store_(rows);
  }
  return result;
}

void MessageStorageWorker::StoreBatch(std::deque<Job>& batch) {
  std::list<MsgInfoRecord> rows;
  for (Job& job : batch) {
    if (job.make) {
      job.records = job.make();
      job.make = nullptr;  // what it holds goes now
    }
    rows.splice(rows.end(), job.records);
  }
  const int result = rows.empty() || !store_ ? 0 : StoreWithRetries(rows);
  if (result != 0) {
    LogError("message storage: a batch of " + std::to_string(batch.size()) + " pages was not stored (" +
             std::to_string(result) + ")");
    for (Job& job : batch) {
      if (!job.again) continue;
      if (again_.size() >= kMaxAgain) {
        LogError("message storage: too many pages to ask again, the oldest dropped");
        again_.erase(again_.begin());
      }
      again_.push_back(std::move(job.again));
    }
    if (refused_) refused_(result);
  }
  // The `stored` callbacks run in posted order whether or not the rows were stored.
  for (Job& job : batch)
    if (job.run) job.run();
  if (result == 0 && !rows.empty() && !again_.empty()) {
    // Storing works again: the pages that were not stored are asked again.
    LogInfo("message storage: storing works again, asking again for " + std::to_string(again_.size()) + " pages");
    std::vector<std::function<void()>> again;
    // again_ is swapped out first, so it is empty while the asks run.
    again.swap(again_);
    for (auto& ask : again) ask();
  }
}

}  // namespace tavrin
