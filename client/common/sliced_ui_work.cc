/*
 * Queues jobs from any thread and runs them on the window's thread in time-boxed slices. Push
 * appends under lock_ and posts the first turn through wake_; RunSlice drains jobs until kSliceMs
 * passes, then posts the rest through later_. posted_ keeps one turn pending at a time.
 */
#include "client/common/sliced_ui_work.h"

#include "base/clock.h"

namespace tavrin {

SlicedUiWork::SlicedUiWork(Post wake, Post later, std::function<int64_t()> nowMs)
    : wake_(std::move(wake)),
      later_(std::move(later)),
      nowMs_(nowMs ? std::move(nowMs) : [] { return rtc::TimeMillis(); }) {}

void SlicedUiWork::Push(std::function<void()> job) {
  bool post = false;
  {
    std::lock_guard<std::mutex> hold(lock_);
    jobs_.push_back(std::move(job));
    // Only a push that finds no turn pending posts one; later pushes ride on it.
    post = !posted_;
    posted_ = true;
  }
  if (post) PostTurn(wake_);
}

void SlicedUiWork::PostTurn(const Post& post) {
  // A refused post clears posted_, so the next Push posts again while the jobs stay queued.
  if (post([this] { RunSlice(); })) return;
  std::lock_guard<std::mutex> hold(lock_);
  posted_ = false;
}

void SlicedUiWork::RunSlice() {
  const int64_t start = nowMs_();
  for (;;) {
    std::function<void()> job;
    {
      std::lock_guard<std::mutex> hold(lock_);
      if (jobs_.empty()) {
        posted_ = false;
        return;
      }
      job = std::move(jobs_.front());
      jobs_.pop_front();
    }
    // Runs outside the lock, so a job may call Push without deadlocking.
    job();
    // Checked after each job, so a slice always runs at least one; with 6 ms jobs, 15 ms is
    // reached after the third.
    if (nowMs_() - start >= kSliceMs) break;
  }
  {
    std::lock_guard<std::mutex> hold(lock_);
    if (jobs_.empty()) {
      posted_ = false;
      return;
    }
  }
  PostTurn(later_);  // the rest in a later turn, after the timers due
}

size_t SlicedUiWork::Waiting() const {
  std::lock_guard<std::mutex> hold(lock_);
  return jobs_.size();
}

}  // namespace tavrin
