// The shared state behind a Thread: queues, invoke requests, reactor and the
// loop steps. Internal to base/ (Thread and the fake clock use it).
#pragma once

#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/steady_timer.hpp>

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "base/message_handler.h"

namespace tavrin::rtc {

class Thread;

// One synchronous call waiting to run on its target thread. It lives on the
// caller's stack; the target touches it only until it marks it done.
struct SyncCall {
  void (*fn)(void*) = nullptr;
  void* ctx = nullptr;
  // The caller's ThreadCore (null for a thread that is not a Thread): done
  // is then guarded by that core's mutex and signalled on its syncCv.
  struct ThreadCore* waiter = nullptr;
  std::mutex ownMutex;
  std::condition_variable ownCv;
  bool done = false;
  bool ran = false;
};

struct ThreadCore {
  ThreadCore();
  ~ThreadCore();

  // Lets the loop or the wrapped thread know there is work. Never called
  // with mu held (the wrapped thread's hook may run foreign code).
  void Wake();
  // The same, split for callers that already hold mu: NeedWakeLocked()
  // decides (and records that a wake-up is on its way), DeliverWake(hook)
  // sends it after unlocking. A wake-up stays pending until the thread
  // finds nothing left to do, so a burst of posts wakes it once.
  bool NeedWakeLocked(std::shared_ptr<std::function<void()>>* hook);
  void DeliverWake(const std::shared_ptr<std::function<void()>>& hook);
  // Runs waiting invokes, ready messages and due delayed messages; stops
  // after `budget` items so socket events get their turn. Returns the count.
  int DispatchPending(int budget);
  // Idle: nothing ready, nothing due at `nowMs`, nothing being handled.
  bool IsIdleLocked(int64_t nowMs) const;
  // Due time of the earliest delayed message, if any.
  std::optional<int64_t> EarliestDueLocked() const;
  // Marks every waiting invoke as done without running it.
  void RefuseInvokesLocked();
  // Takes every queued message out (destroy them after unlocking).
  std::vector<Message> TakeAllLocked();
  bool AcceptsInvokesLocked() const { return (started || wrapped) && !quitting; }

  mutable std::mutex mu;  // guards everything below except io/timer
  std::deque<Message> queue;
  // Delayed messages by (due time, sequence): due order, FIFO on ties.
  std::map<std::pair<int64_t, uint64_t>, Message> delayed;
  uint64_t seq = 0;
  std::deque<SyncCall*> invokes;
  // Invoke callers waiting on this thread sleep here; idle watchers too.
  std::condition_variable syncCv;
  std::condition_variable idleCv;
  bool quitting = false;
  bool started = false;  // a loop thread of its own is running
  bool wrapped = false;
  bool dispatching = false;
  bool wakePending = false;
  std::thread::id owner;
  std::shared_ptr<std::function<void()>> wakeup;
  Thread* facade = nullptr;

  // Reactor: used only on the owning thread (posting to it is thread-safe).
  asio::io_context io;
  asio::steady_timer timer{io};
  int64_t armedDueMs = INT64_MAX;
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work;
};

// Runs one synchronous call and signals its caller.
void RunSyncCall(SyncCall* call, bool run);

// Every live thread's core, for helpers that look at all threads.
std::vector<std::shared_ptr<ThreadCore>> AllThreadCores();

// Messages and invokes handled so far by all threads. A helper that sees
// every thread idle and this count unchanged over its look knows no handler
// ran meanwhile, so none can have queued new work behind its back.
uint64_t DispatchCount();

// The calling thread's current core, or null.
ThreadCore* CurrentThreadCore();

}  // namespace tavrin::rtc
