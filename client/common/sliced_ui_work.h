// SlicedUiWork: jobs handed to the window's thread in bursts (a stored
// batch of message pages brings one callback per page) run there a slice at
// a time. Each turn of the event loop runs jobs for kSliceMs at most (one at
// least) and then yields, so timers, input, painting and a ring's popup
// never wait behind a whole burst.
//
// The first turn is posted (`wake`, from any thread); the turns after it are
// a zero timer's (`later`, on the window's thread): Qt's event loop runs its
// timers only once no posted event waits, so a chain of posted turns would
// hold every timer of the window until the whole burst was through.
//
// Order: jobs run in the order pushed. Push may be called on any thread;
// RunSlice runs on the window's thread only. One turn waits at a time.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>

namespace tavrin {

class SlicedUiWork {
 public:
  static constexpr int64_t kSliceMs = 15;
  // Runs its argument on the window's thread in a later turn of its event
  // loop; false when it cannot (no window yet): the jobs wait for the next
  // Push to post again.
  using Post = std::function<bool(std::function<void()>)>;

  // `nowMs` is the clock the slices are measured by (default the base clock).
  SlicedUiWork(Post wake, Post later, std::function<int64_t()> nowMs = {});
  SlicedUiWork(const SlicedUiWork&) = delete;
  SlicedUiWork& operator=(const SlicedUiWork&) = delete;

  void Push(std::function<void()> job);
  // The window's thread: runs the jobs due this turn.
  void RunSlice();
  size_t Waiting() const;

 private:
  void PostTurn(const Post& post);

  const Post wake_;
  const Post later_;
  const std::function<int64_t()> nowMs_;
  mutable std::mutex lock_;  // guards jobs_ and posted_
  std::deque<std::function<void()>> jobs_;
  bool posted_ = false;  // a turn is posted and has not finished
};

}  // namespace tavrin
