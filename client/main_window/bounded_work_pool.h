// BoundedWorkPool: a fixed number of worker threads over a queue of at most
// `maxQueued` jobs. A job offered to a full or stopped pool is refused (the
// caller logs it), so a flood of server answers cannot grow memory or
// threads without bound. Stop() refuses new jobs, drops the queued ones and
// joins the workers after their running jobs end; no thread outlives it.
//
// Spare threads: a job that runs long (a picture server that trickles)
// should not hold up every job behind it. When a job is posted while every
// worker has been busy for at least `slowAfter`, one more worker starts, up
// to `spareThreads` beyond the first ones; spares stay until Stop.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <set>
#include <mutex>
#include <thread>
#include <vector>

namespace tavrin {

class BoundedWorkPool {
 public:
  BoundedWorkPool(size_t threads, size_t maxQueued, size_t spareThreads = 0,
                  std::chrono::milliseconds slowAfter = std::chrono::milliseconds(0));
  ~BoundedWorkPool();
  BoundedWorkPool(const BoundedWorkPool&) = delete;
  BoundedWorkPool& operator=(const BoundedWorkPool&) = delete;

  // Any thread: false when the queue is full or the pool stopped.
  bool Post(std::function<void()> job);
  // Waits until the queue is empty and no job runs.
  void WaitIdle();
  void Stop();
  // Workers started so far, spares included.
  size_t threadCount();

 private:
  using Clock = std::chrono::steady_clock;
  void Work();
  // Under lock_: every worker is held by a job older than slowAfter_.
  bool AllWorkersSlowLocked() const;

  const size_t maxQueued_;
  const size_t maxThreads_;
  const std::chrono::milliseconds slowAfter_;
  std::mutex lock_;  // guards queue_, running_, started_, stopping_, threads_
  std::condition_variable wake_;
  std::condition_variable idle_;
  std::deque<std::function<void()>> queue_;
  size_t running_ = 0;
  std::multiset<Clock::time_point> started_;  // of the running jobs
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

}  // namespace tavrin
