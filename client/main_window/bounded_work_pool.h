// BoundedWorkPool: a fixed number of worker threads over a queue of at most
// `maxQueued` jobs. A job offered to a full or stopped pool is refused (the
// caller logs it), so a flood of server answers cannot grow memory or
// threads without bound. Stop() refuses new jobs, drops the queued ones and
// joins the workers after their running jobs end; no thread outlives it.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace tavrin {

class BoundedWorkPool {
 public:
  BoundedWorkPool(size_t threads, size_t maxQueued);
  ~BoundedWorkPool();
  BoundedWorkPool(const BoundedWorkPool&) = delete;
  BoundedWorkPool& operator=(const BoundedWorkPool&) = delete;

  // Any thread: false when the queue is full or the pool stopped.
  bool Post(std::function<void()> job);
  // Waits until the queue is empty and no job runs.
  void WaitIdle();
  void Stop();

 private:
  void Work();

  const size_t maxQueued_;
  std::mutex lock_;  // guards queue_, running_, stopping_
  std::condition_variable wake_;
  std::condition_variable idle_;
  std::deque<std::function<void()>> queue_;
  size_t running_ = 0;
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

}  // namespace tavrin
