// PacedSender: one thread that sends background requests (message and call
// record deletions) in the order posted, at most kPerSecond of them in any
// second. A deletion of thousands of rows so holds neither the window nor
// the connection's send queue ahead of what the user waits for: the
// connection sends at most 200 messages a second, and half of them stay
// free for pages, rings and keep-alives.
//
// Finish() sends what is queued without the pacing (the program is closing:
// only the connection's own rate holds the user's deletions back), then
// stops. Stop() refuses new requests, drops those still queued (their rows
// stay marked for the next sign-in's sync) and joins the thread. A request that
// waits on another component (a deletion waiting for the connection to
// write it) is given stopFlag() to end that wait by, so Stop does not wait
// for the connection.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace tavrin {

class PacedSender {
 public:
  static constexpr int kPerSecond = 100;
  static constexpr size_t kMaxQueued = 100000;
  // The clock in milliseconds and the wait until a slot opens, both taken
  // on the sender's thread; defaults: the steady clock and a wait Stop ends.
  struct Clock {
    std::function<int64_t()> nowMs;
    std::function<void(int64_t ms)> wait;
  };

  // Finish gives up on what is still queued after this long (a connection
  // that neither writes nor drops): that is left as Stop leaves it.
  static constexpr int64_t kFinishWithinMs = 15000;

  explicit PacedSender(Clock clock = {}, int perSecond = kPerSecond);
  ~PacedSender();
  PacedSender(const PacedSender&) = delete;
  PacedSender& operator=(const PacedSender&) = delete;

  // Any thread: one request. False when the queue is full or stopped.
  bool Post(std::function<void()> request);
  // Waits until nothing is queued or being sent.
  void WaitIdle();
  void Finish();
  void Stop();
  // True from the start of Stop on; read on any thread.
  const std::atomic<bool>* stopFlag() const { return &stopping_; }

 private:
  void Work();
  // Blocks until a send fits in the rate; false when stopped meanwhile.
  bool WaitForSlot();

  Clock clock_;
  const int perSecond_;
  std::mutex lock_;  // guards queue_, running_, stopping_, unpaced_
  std::condition_variable wake_;
  std::condition_variable idle_;
  std::deque<std::function<void()>> queue_;
  bool running_ = false;
  std::atomic<bool> stopping_{false};  // written under lock_
  bool unpaced_ = false;  // from the start of Finish on
  // Sender's thread only: the times of the last perSecond_ sends.
  std::deque<int64_t> recentSends_;
  std::thread thread_;
};

}  // namespace tavrin
