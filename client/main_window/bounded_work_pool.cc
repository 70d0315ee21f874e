/*
 * Runs queued jobs on worker threads that all wait on one mutex and condition variable. Post
 * queues a job and may start a spare worker, Work pops jobs and records their start times, and
 * WaitIdle waits on idle_, which workers signal. Stop swaps the threads out under the lock and
 * joins them outside it, so exiting workers can still take the lock.
 */
#include "client/main_window/bounded_work_pool.h"

namespace tavrin {

BoundedWorkPool::BoundedWorkPool(size_t threads, size_t maxQueued, size_t spareThreads,
                                 std::chrono::milliseconds slowAfter)
    : maxQueued_(maxQueued), maxThreads_(threads + spareThreads), slowAfter_(slowAfter) {
  std::lock_guard<std::mutex> lock(lock_);
  for (size_t i = 0; i < threads; ++i) threads_.emplace_back([this] { Work(); });
}

BoundedWorkPool::~BoundedWorkPool() { Stop(); }

bool BoundedWorkPool::Post(std::function<void()> job) {
  {
    std::lock_guard<std::mutex> lock(lock_);
    if (stopping_ || queue_.size() >= maxQueued_) return false;
    queue_.push_back(std::move(job));
    // Starts a spare only while no worker is free and the newest running job is older than
    // slowAfter_. With no spares, maxThreads_ equals the first count, so this never fires.
    if (threads_.size() < maxThreads_ && AllWorkersSlowLocked()) threads_.emplace_back([this] { Work(); });
  }
  wake_.notify_one();
  return true;
}

void BoundedWorkPool::WaitIdle() {
  std::unique_lock<std::mutex> lock(lock_);
  // A stopped pool counts as idle once its running jobs end, even with jobs still queued.
  idle_.wait(lock, [this] { return (queue_.empty() || stopping_) && running_ == 0; });
}

bool BoundedWorkPool::AllWorkersSlowLocked() const {
  if (running_ < threads_.size() || started_.empty()) return false;
  // The newest start is the last element of the multiset; if it is old enough, every running job
  // is. For example, with slowAfter 100 ms and starts at 0 and 50 ms, a post at 160 ms sees 110 ms
  // and starts a spare.
  return Clock::now() - *started_.rbegin() >= slowAfter_;
}

size_t BoundedWorkPool::threadCount() {
  std::lock_guard<std::mutex> lock(lock_);
  return threads_.size();
}

void BoundedWorkPool::Stop() {
  std::vector<std::thread> threads;
  {
    std::lock_guard<std::mutex> lock(lock_);
    stopping_ = true;
    queue_.clear();
    threads.swap(threads_);
  }
  wake_.notify_all();
  for (std::thread& thread : threads)
    if (thread.joinable()) thread.join();
}

void BoundedWorkPool::Work() {
  std::unique_lock<std::mutex> lock(lock_);
  for (;;) {
    wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
    if (stopping_) break;
    std::function<void()> job = std::move(queue_.front());
    queue_.pop_front();
    ++running_;
    const auto start = started_.insert(Clock::now());
    lock.unlock();
    job();
    // Destroys the job's captures before the lock is taken again.
    job = nullptr;
    lock.lock();
    started_.erase(start);
    --running_;
    if (queue_.empty() && running_ == 0) idle_.notify_all();
  }
  // Wakes WaitIdle when the pool stops while no job runs.
  if (running_ == 0) idle_.notify_all();
}

}  // namespace tavrin
