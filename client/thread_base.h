// ThreadBase: a worker thread with a virtual Run. It is born suspended, runs
// Run after Resume, and is stopped and joined by Close, so no worker
// outlives its owner.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace tavrin {

class ThreadBase {
 public:
  // priority: kept for callers; threads run at the normal priority (raising
  // it needs privileges the client does not have).
  explicit ThreadBase(int priority = 0);
  // Closes the thread. A subclass whose Run uses its own members must call
  // Close in its own destructor, before those members go.
  virtual ~ThreadBase();

  ThreadBase(const ThreadBase&) = delete;
  ThreadBase& operator=(const ThreadBase&) = delete;

  // Lets the thread run Run. Returns the previous suspend count: 1 the first
  // time, 0 afterwards; -1 after Close.
  int Resume();
  // Raises the stop flag (Run polls it) and wakes SleepUnlessStopped.
  void Stop();
  // Stops, then waits for Run to end. A thread never resumed ends without
  // running Run. Safe to call more than once; from Run itself it only stops.
  void Close();

  bool IsStopRequested() const { return stop_.load() != 0; }
  int priority() const { return priority_; }

 protected:
  virtual void Run() = 0;
  // Sleeps up to duration; returns early, with false, when stopped.
  bool SleepUnlessStopped(std::chrono::milliseconds duration);

 private:
  void ThreadProc();

  const int priority_;
  std::atomic<int> stop_{0};
  std::mutex stateLock_;  // guards resumed_, closed_ and the wake-ups
  std::condition_variable wake_;
  bool resumed_ = false;
  bool closed_ = false;
  std::thread thread_;
};

}  // namespace tavrin
