#include "client/main_window/bounded_work_pool.h"

namespace tavrin {

BoundedWorkPool::BoundedWorkPool(size_t threads, size_t maxQueued) : maxQueued_(maxQueued) {
  for (size_t i = 0; i < threads; ++i) threads_.emplace_back([this] { Work(); });
}

BoundedWorkPool::~BoundedWorkPool() { Stop(); }

bool BoundedWorkPool::Post(std::function<void()> job) {
  {
    std::lock_guard<std::mutex> lock(lock_);
    if (stopping_ || queue_.size() >= maxQueued_) return false;
    queue_.push_back(std::move(job));
  }
  wake_.notify_one();
  return true;
}

void BoundedWorkPool::WaitIdle() {
  std::unique_lock<std::mutex> lock(lock_);
  idle_.wait(lock, [this] { return (queue_.empty() || stopping_) && running_ == 0; });
}

void BoundedWorkPool::Stop() {
  {
    std::lock_guard<std::mutex> lock(lock_);
    stopping_ = true;
    queue_.clear();
  }
  wake_.notify_all();
  for (std::thread& thread : threads_)
    if (thread.joinable()) thread.join();
  threads_.clear();
}

void BoundedWorkPool::Work() {
  std::unique_lock<std::mutex> lock(lock_);
  for (;;) {
    wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
    if (stopping_) break;
    std::function<void()> job = std::move(queue_.front());
    queue_.pop_front();
    ++running_;
    lock.unlock();
    job();
    job = nullptr;
    lock.lock();
    --running_;
    if (queue_.empty() && running_ == 0) idle_.notify_all();
  }
  if (running_ == 0) idle_.notify_all();
}

}  // namespace tavrin
