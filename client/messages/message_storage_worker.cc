#include "client/messages/message_storage_worker.h"

#include "client/common/client_log.h"

#include <iterator>

namespace tavrin {
MessageStorageWorker::MessageStorageWorker(StoreRows store) : store_(std::move(store)) {
  thread_ = std::thread([this] { Work(); });
}

MessageStorageWorker::~MessageStorageWorker() { Stop(); }

bool MessageStorageWorker::PostRows(std::list<MsgInfoRecord> rows, std::function<void()> stored) {
  return Enqueue(Job{true, std::move(rows), std::move(stored), nullptr});
}

bool MessageStorageWorker::PostRowsMadeLater(MakeRows make, std::function<void()> stored) {
  return Enqueue(Job{true, {}, std::move(stored), std::move(make)});
}

bool MessageStorageWorker::Post(std::function<void()> job) { return Enqueue(Job{false, {}, std::move(job), nullptr}); }

bool MessageStorageWorker::PostRead(std::function<void()> job) {
  return Enqueue(Job{false, {}, std::move(job), nullptr}, true);
}

bool MessageStorageWorker::Enqueue(Job job, bool aheadOfRows) {
  {
    std::lock_guard<std::mutex> lock(lock_);
    if (stopping_) return false;
    if (queue_.size() >= kMaxQueued) {
      LogError("message storage: queue full, a job refused");
      return false;
    }
    auto at = queue_.end();
    // Behind the last job that is not rows: a mark or read posted earlier runs first.
    if (aheadOfRows)
      while (at != queue_.begin() && std::prev(at)->rows) --at;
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
  if (thread_.joinable() && !OnWorkerThread()) thread_.join();
}

void MessageStorageWorker::Work() {
  std::unique_lock<std::mutex> lock(lock_);
  for (;;) {
    wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
    if (queue_.empty()) break;  // stopping, and everything queued has run
    std::deque<Job> batch;
    if (queue_.front().rows) {
      while (!queue_.empty() && queue_.front().rows && batch.size() < kMaxBatchPages) {
        batch.push_back(std::move(queue_.front()));
        queue_.pop_front();
      }
    } else {
      batch.push_back(std::move(queue_.front()));
      queue_.pop_front();
    }
    running_ = true;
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

void MessageStorageWorker::StoreBatch(std::deque<Job>& batch) {
  std::list<MsgInfoRecord> rows;
  for (Job& job : batch) {
    if (job.make) {
      job.records = job.make();
      job.make = nullptr;  // what it holds goes now
    }
    rows.splice(rows.end(), job.records);
  }
  if (!rows.empty() && store_ && store_(rows) != 0)
    LogError("message storage: a batch of " + std::to_string(batch.size()) + " pages was not stored");
  for (Job& job : batch)
    if (job.run) job.run();
}

}  // namespace tavrin
