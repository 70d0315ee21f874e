/*
 * Runs queued jobs one at a time on one thread, in the order Run gave them. Loop sets busy_ while
 * a job runs outside the lock, so Flush also waits for that job. After quit_, the loop still
 * drains the queue before the destructor's join returns.
 */
#include "client/download/download_row_worker.h"

namespace tavrin {

DownloadRowWorker::DownloadRowWorker() : thread_([this] { Loop(); }) {}

DownloadRowWorker::~DownloadRowWorker() {
  {
    std::lock_guard<std::mutex> guard(queueLock_);
    quit_ = true;
  }
  changed_.notify_all();
  thread_.join();
}

void DownloadRowWorker::Run(std::function<void()> job) {
  {
    std::lock_guard<std::mutex> guard(queueLock_);
    queue_.push_back(std::move(job));
  }
  changed_.notify_all();
}

void DownloadRowWorker::Flush() {
  std::unique_lock<std::mutex> guard(queueLock_);
  changed_.wait(guard, [&] { return queue_.empty() && !busy_; });
}

void DownloadRowWorker::Loop() {
  std::unique_lock<std::mutex> guard(queueLock_);
  for (;;) {
    changed_.wait(guard, [&] { return quit_ || !queue_.empty(); });
    if (queue_.empty()) return;  // quit, with nothing left to run
    std::function<void()> job = std::move(queue_.front());
    queue_.pop_front();
    busy_ = true;
    // The lock is released so that Run can queue more jobs while this one runs.
    guard.unlock();
    job();
    guard.lock();
    busy_ = false;
    changed_.notify_all();
  }
}

}  // namespace tavrin
