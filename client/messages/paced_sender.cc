/*
 * Runs posted requests one at a time on a worker thread, in the order posted, at most perSecond_
 * in any sliding second. Post appends under lock_ and wakes the worker. Work pops one request,
 * marks running_ and releases the lock; it calls the request only if WaitForSlot grants a slot.
 * Finish lifts the pacing, waits a bounded time for the queue to drain, then calls Stop, which
 * clears the queue, wakes both condition variables and joins the worker.
 */
#include "client/messages/paced_sender.h"

#include <chrono>

#include "client/common/client_log.h"

namespace tavrin {
namespace {

int64_t SteadyMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace

PacedSender::PacedSender(Clock clock, int perSecond) : clock_(std::move(clock)), perSecond_(perSecond) {
  // Each clock part gets its default only when not given, so a test can replace either part alone.
  if (!clock_.nowMs) clock_.nowMs = &SteadyMs;
  if (!clock_.wait)
    clock_.wait = [this](int64_t ms) {
      std::unique_lock<std::mutex> lock(lock_);
      // The default wait ends early once Stop or Finish wakes wake_, so a paced wait never holds
      // up shutdown.
      wake_.wait_for(lock, std::chrono::milliseconds(ms), [this] { return stopping_.load() || unpaced_; });
    };
  // The thread starts last, once clock_ is complete, since Work reads it.
  thread_ = std::thread([this] { Work(); });
}

PacedSender::~PacedSender() { Stop(); }

bool PacedSender::Post(std::function<void()> request) {
  {
    std::lock_guard<std::mutex> lock(lock_);
    if (stopping_) return false;
    if (queue_.size() >= kMaxQueued) {
      LogError("background requests: queue full, a request refused");
      return false;
    }
    queue_.push_back(std::move(request));
  }
  wake_.notify_all();
  return true;
}

void PacedSender::WaitIdle() {
  std::unique_lock<std::mutex> lock(lock_);
  // Returns once the worker holds no request and the queue is either empty or has been cleared by
  // Stop.
  idle_.wait(lock, [this] { return (queue_.empty() || stopping_) && !running_; });
}

void PacedSender::Finish() {
  {
    std::unique_lock<std::mutex> lock(lock_);
    unpaced_ = true;
    wake_.notify_all();
    // On timeout the requests left are only logged; the Stop that follows drops them.
    if (!idle_.wait_for(lock, std::chrono::milliseconds(kFinishWithinMs),
                        [this] { return (queue_.empty() || stopping_) && !running_; }))
      LogError("background requests: " + std::to_string(queue_.size()) + " not sent before the close");
  }
  Stop();
}

void PacedSender::Stop() {
  {
    std::lock_guard<std::mutex> lock(lock_);
    stopping_ = true;
    // Queued requests are dropped uncalled; one the worker has already taken still gets its slot
    // check.
    queue_.clear();
  }
  wake_.notify_all();
  idle_.notify_all();
  // Joining happens outside lock_ so the worker can take it and see stopping_; a second Stop, as
  // from the destructor after Finish, finds the thread no longer joinable.
  if (thread_.joinable()) thread_.join();
}

bool PacedSender::WaitForSlot() {
  for (;;) {
    {
      std::lock_guard<std::mutex> lock(lock_);
      if (unpaced_) return true;
    }
    const int64_t now = clock_.nowMs();
    // A clock that stepped back forgets what it counted.
    if (!recentSends_.empty() && now < recentSends_.back()) recentSends_.clear();
    while (!recentSends_.empty() && now - recentSends_.front() >= 1000) recentSends_.pop_front();
    if (recentSends_.size() < static_cast<size_t>(perSecond_)) {
      recentSends_.push_back(now);
      return true;
    }
    // Waits until the oldest counted send leaves the second, then checks again from the top; for
    // example, the oldest at 200 and now at 700 waits 500 ms.
    clock_.wait(recentSends_.front() + 1000 - now);
    std::lock_guard<std::mutex> lock(lock_);
    if (stopping_) return false;
  }
}

void PacedSender::Work() {
  std::unique_lock<std::mutex> lock(lock_);
  for (;;) {
    wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
    if (stopping_) break;
    std::function<void()> request = std::move(queue_.front());
    queue_.pop_front();
    running_ = true;
    lock.unlock();
    // A refused slot means Stop came first; the request is dropped uncalled.
    if (WaitForSlot()) request();
    // The request, and what it captured, is destroyed before lock_ is taken again.
    request = nullptr;
    lock.lock();
    running_ = false;
    // idle_ is notified only once the queue has drained, which is what WaitIdle and Finish wait
    // for.
    if (queue_.empty()) idle_.notify_all();
  }
  running_ = false;
  idle_.notify_all();
}

}  // namespace tavrin
