// ThreadBase: a worker thread with a virtual Run. It is born suspended, runs
// Run after Resume, and is stopped and joined by Close.
//
// Invariant: the thread never calls into a half-destroyed object. Objects
// are made only by ThreadBase::Create, whose most-derived part stops and
// joins the thread in its destructor, before any subclass member goes; so
// no subclass has to remember to call Close in its own destructor.
//
//   class Receiver : public ThreadBase {
//    public:
//     Receiver(Passkey key, int port) : ThreadBase(key), port_(port) {}
//    protected:
//     void Run() override { while (!IsStopRequested()) ... }
//   };
//   std::unique_ptr<Receiver> r = ThreadBase::Create<Receiver>(55000);
//   r->Resume();
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>

namespace tavrin {

class ThreadBase {
 protected:
  // Only Create makes one; a subclass passes it on to ThreadBase.
  class Passkey {
    friend class ThreadBase;
    Passkey() = default;
  };

 public:
  // T derives from ThreadBase and takes (Passkey, args...).
  template <class T, class... Args>
  static std::unique_ptr<T> Create(Args&&... args) {
    return std::unique_ptr<T>(new Joined<T>(Passkey(), std::forward<Args>(args)...));
  }

  // priority: kept for callers; threads run at the normal priority (raising
  // it needs privileges the client does not have).
  explicit ThreadBase(Passkey key, int priority = 0);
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
  // True once the thread has started and reached its wait for Resume, so a
  // test can tell "suspended" from "not scheduled yet".
  bool HasParked() const { return parked_.load(); }
  int priority() const { return priority_; }

 protected:
  virtual void Run() = 0;
  // Sleeps up to duration; returns early, with false, when stopped.
  bool SleepUnlessStopped(std::chrono::milliseconds duration);

 private:
  // The most-derived class of every ThreadBase: its destructor runs first.
  template <class T>
  class Joined final : public T {
   public:
    using T::T;
    ~Joined() override { this->Close(); }
  };

  void ThreadProc();

  const int priority_;
  std::atomic<int> stop_{0};
  std::atomic<bool> parked_{false};
  std::mutex stateLock_;  // guards resumed_, closed_ and the wake-ups
  std::condition_variable wake_;
  bool resumed_ = false;
  bool closed_ = false;
  std::thread thread_;
};

}  // namespace tavrin
