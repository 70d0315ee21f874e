// ThreadBase: a suspended-at-birth worker thread with a stop and a join.
#include "client/common/thread_base.h"

#include "base/thread_signal_stack.h"

namespace tavrin {

ThreadBase::ThreadBase(Passkey, int priority) : priority_(priority) {
  thread_ = std::thread(&ThreadBase::ThreadProc, this);
}

// Joined has closed already; this covers a subclass constructor that threw,
// when the thread was never resumed.
ThreadBase::~ThreadBase() { Close(); }

void ThreadBase::ThreadProc() {
  // A crash report even when Run overflows this thread's stack.
  rtc::ScopedSignalStack signalStack;
  {
    std::unique_lock<std::mutex> lock(stateLock_);
    parked_.store(true);
    wake_.wait(lock, [this] { return resumed_ || closed_; });
    if (!resumed_) return;  // closed before it ever ran
  }
  Run();
}

int ThreadBase::Resume() {
  std::lock_guard<std::mutex> lock(stateLock_);
  if (closed_) return -1;
  if (resumed_) return 0;
  resumed_ = true;
  wake_.notify_all();
  return 1;
}

void ThreadBase::Stop() {
  std::lock_guard<std::mutex> lock(stateLock_);
  stop_.store(1);
  wake_.notify_all();
}

void ThreadBase::Close() {
  {
    std::lock_guard<std::mutex> lock(stateLock_);
    stop_.store(1);
    closed_ = true;
    wake_.notify_all();
  }
  if (!thread_.joinable()) return;
  if (thread_.get_id() == std::this_thread::get_id()) {
    // Closed from Run itself: the thread ends on its own once Run returns,
    // touching nothing of the object after that.
    thread_.detach();
  } else {
    thread_.join();
  }
}

bool ThreadBase::SleepUnlessStopped(std::chrono::milliseconds duration) {
  std::unique_lock<std::mutex> lock(stateLock_);
  return !wake_.wait_for(lock, duration, [this] { return stop_.load() != 0; });
}

}  // namespace tavrin
