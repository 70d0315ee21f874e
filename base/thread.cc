// Thread and its loop: message queue, delayed messages, invokes and the
// Asio reactor, all served on one OS thread.
#include "base/thread.h"

#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <asio/post.hpp>
#include <chrono>
#include <climits>

#include "base/clock.h"
#include "base/thread_core.h"
#include "base/thread_signal_stack.h"

namespace tavrin::rtc {
namespace {

// Items handled per loop round before the reactor gets a turn.
constexpr int kLoopBudget = 128;
// A wrapped thread handles at most this many per ProcessMessages call, so a
// handler that keeps re-posting itself cannot freeze the UI thread.
constexpr int kPumpBudget = 10000;

// Counts every invoke and message handled on all threads; DispatchCount reads it.
std::atomic<uint64_t> g_dispatchCount{0};

// Set by Run or WrapCurrent and cleared when the loop ends or the thread is unwrapped; IsCurrent
// and Current read it.
thread_local Thread* t_current = nullptr;
thread_local ThreadCore* t_currentCore = nullptr;

// Both live for the whole process (never destroyed), so threads and handlers
// that are themselves static objects may still use them at exit.
std::mutex& RegistryMutex() {
  static auto* m = new std::mutex;
  return *m;
}
std::vector<std::shared_ptr<ThreadCore>>& Registry() {
  static auto* r = new std::vector<std::shared_ptr<ThreadCore>>;
  return *r;
}

// With run false the function is not called; each waiting caller wakes with ran false, so Invoke
// returns R{}.
void SignalAll(std::deque<SyncCall*>& calls, bool run) {
  for (SyncCall* c : calls) RunSyncCall(c, run);
  calls.clear();
}

// A null handler matches every handler and kMessageIdAny matches every id, so (H, kMessageIdAny)
// removes all of H's ready and delayed messages.
void ClearCore(ThreadCore& c, MessageHandler* handler, uint32_t id) {
  auto matches = [&](const Message& m) {
    return (handler == nullptr || m.phandler == handler) && (id == kMessageIdAny || m.message_id == id);
  };
  std::vector<Message> removed;  // payloads die after the lock is released
  {
    std::lock_guard<std::mutex> lock(c.mu);
    for (auto it = c.queue.begin(); it != c.queue.end();) {
      if (matches(*it)) {
        removed.push_back(std::move(*it));
        it = c.queue.erase(it);
      } else {
        ++it;
      }
    }
    for (auto it = c.delayed.begin(); it != c.delayed.end();) {
      if (matches(it->second)) {
        removed.push_back(std::move(it->second));
        it = c.delayed.erase(it);
      } else {
        ++it;
      }
    }
  }
}

}  // namespace

struct ThreadRunner {
  std::thread thread;
};

// ---- ThreadCore ----

ThreadCore::ThreadCore() = default;
ThreadCore::~ThreadCore() = default;

// No wake-up is sent when one is already pending or when neither a loop nor a wrapped thread
// exists to receive it. A wrapped thread gets a copy of the hook, which keeps the function alive
// even if UnwrapCurrent resets wakeup meanwhile.
bool ThreadCore::NeedWakeLocked(std::shared_ptr<std::function<void()>>* hook) {
  if (wakePending || !(wrapped || started)) return false;
  wakePending = true;
  if (wrapped) *hook = wakeup;
  return true;
}

void ThreadCore::DeliverWake(const std::shared_ptr<std::function<void()>>& hook) {
  if (hook) {
    if (*hook) (*hook)();
  } else {
    asio::post(io, [] {});
  }
}

void ThreadCore::Wake() {
  std::shared_ptr<std::function<void()>> hook;
  bool wake;
  {
    std::lock_guard<std::mutex> lock(mu);
    wakePending = false;  // an explicit wake-up always goes out
    wake = NeedWakeLocked(&hook);
  }
  if (wake) DeliverWake(hook);
}

// An invoke or a running handler counts as busy even while quitting. When quitting, queued
// messages do not count, because they will be dropped. Example: with the earliest delayed message
// due at 1005 and nowMs = 1000, the core is idle.
bool ThreadCore::IsIdleLocked(int64_t nowMs) const {
  if (dispatching || !invokes.empty()) return false;
  if (quitting) return true;
  if (!queue.empty()) return false;
  return delayed.empty() || delayed.begin()->first.first > nowMs;
}

std::optional<int64_t> ThreadCore::EarliestDueLocked() const {
  if (delayed.empty()) return std::nullopt;
  return delayed.begin()->first.first;
}

// Ready messages come first, then delayed ones in due order.
std::vector<Message> ThreadCore::TakeAllLocked() {
  std::vector<Message> all;
  for (auto& m : queue) all.push_back(std::move(m));
  queue.clear();
  for (auto& [key, m] : delayed) all.push_back(std::move(m));
  delayed.clear();
  return all;
}

// Each round takes one item under mu and runs it after unlocking, so handlers may post, clear or
// invoke without deadlocking. Invokes are served before messages.
int ThreadCore::DispatchPending(int budget) {
  int n = 0;
  bool more = false;
  for (;;) {
    Message msg;
    SyncCall* call = nullptr;
    {
      std::lock_guard<std::mutex> lock(mu);
      // Example: with 200 messages queued and a budget of 128, 128 are handled, more becomes true,
      // and the Wake at the end queues another round for the remaining 72.
      if (n >= budget) {
        more = !quitting && !IsIdleLocked(GetClock()->TimeMs());
        dispatching = false;
        break;
      }
      // Whatever is left is dropped by the loop's cleanup or the destructor.
      if (quitting) {
        wakePending = false;
        dispatching = false;
        break;
      }
      // Due delayed messages join the ready queue behind what is there, in
      // due order, so a stream of posts cannot hold timers back.
      if (!delayed.empty()) {
        const int64_t now = GetClock()->TimeMs();
        while (!delayed.empty() && delayed.begin()->first.first <= now) {
          queue.push_back(std::move(delayed.begin()->second));
          delayed.erase(delayed.begin());
        }
      }
      if (!invokes.empty()) {
        call = invokes.front();
        invokes.pop_front();
      } else if (!queue.empty()) {
        msg = std::move(queue.front());
        queue.pop_front();
      } else {
        // Nothing left: the next post must wake us again.
        wakePending = false;
        dispatching = false;
        break;
      }
      // Marks the core busy while the item runs outside the lock, so IsIdleLocked does not report
      // idle mid-handler.
      dispatching = true;
    }
    ++n;
    if (call) {
      RunSyncCall(call, true);
    } else if (msg.phandler) {
      msg.phandler->OnMessage(&msg);
    }
    g_dispatchCount.fetch_add(1, std::memory_order_acq_rel);
  }
  idleCv.notify_all();
  // Wake clears wakePending first, so this wake-up is sent even though the previous one was never
  // cleared.
  if (more) Wake();
  return n;
}

// done is set and signalled under the lock the caller waits with: the waiter core's mu and syncCv
// for a Thread caller, otherwise the call's own mutex and cv. The call is not touched after that
// lock is released, because the caller may then return and its stack-held SyncCall goes away.
void RunSyncCall(SyncCall* call, bool run) {
  if (run) call->fn(call->ctx);
  if (call->waiter) {
    ThreadCore* w = call->waiter;
    std::lock_guard<std::mutex> lock(w->mu);
    call->ran = run;
    call->done = true;
    w->syncCv.notify_all();
  } else {
    std::lock_guard<std::mutex> lock(call->ownMutex);
    call->ran = run;
    call->done = true;
    call->ownCv.notify_all();
  }
}

// Returns a copy, so callers iterate without the registry lock, and the shared_ptrs keep each core
// alive meanwhile.
std::vector<std::shared_ptr<ThreadCore>> AllThreadCores() {
  std::lock_guard<std::mutex> lock(RegistryMutex());
  return Registry();
}

ThreadCore* CurrentThreadCore() { return t_currentCore; }

uint64_t DispatchCount() { return g_dispatchCount.load(std::memory_order_acquire); }

// ---- Thread ----

Thread::Thread(std::string name)
    : name_(std::move(name)), core_(std::make_shared<ThreadCore>()), runner_(std::make_unique<ThreadRunner>()) {
  // The core is registered so that ClearFromAllThreads and AllThreadCores reach this thread.
  core_->facade = this;
  std::lock_guard<std::mutex> lock(RegistryMutex());
  Registry().push_back(core_);
}

// The order matters: Stop joins the loop before the queues are emptied. Leftover payloads are
// destroyed outside mu. The core itself may outlive this object while other holders keep its
// shared_ptr.
Thread::~Thread() {
  Stop();
  if (IsCurrent()) UnwrapCurrent();
  std::vector<Message> dropped;
  {
    std::lock_guard<std::mutex> lock(core_->mu);
    dropped = core_->TakeAllLocked();
    core_->facade = nullptr;
  }
  dropped.clear();
  core_->timer.cancel();
  {
    std::lock_guard<std::mutex> lock(RegistryMutex());
    auto& r = Registry();
    r.erase(std::remove(r.begin(), r.end(), core_), r.end());
  }
}

bool Thread::SetName(std::string name) {
  std::lock_guard<std::mutex> lock(core_->mu);
  if (core_->started) return false;
  name_ = std::move(name);
  return true;
}

bool Thread::Start() {
  // A std::thread that is still joinable cannot be assigned a new thread, so a loop that ended
  // through Quit is joined first; a thread cannot join itself, hence the refusal.
  if (runner_->thread.joinable()) {
    if (runner_->thread.get_id() == std::this_thread::get_id()) return false;
    runner_->thread.join();  // an earlier loop that quit by itself
  }
  {
    std::lock_guard<std::mutex> lock(core_->mu);
    if (core_->started || core_->wrapped) return false;
    // These lines reset state left by an earlier run. io.restart lets a stopped io_context run
    // again, and the work guard keeps run_one blocking while no handler is queued.
    core_->quitting = false;
    core_->started = true;
    core_->wakePending = false;
    core_->armedDueMs = INT64_MAX;
    core_->io.restart();
    core_->work.emplace(core_->io.get_executor());
  }
  // The lambda captures this; the destructor's Stop joins before the object goes away.
  runner_->thread = std::thread([this] { Run(); });
  return true;
}

void Thread::Run() {
  // A crash report even when this thread overflows its stack.
  ScopedSignalStack signalStack;
  ThreadCore& c = *core_;
  t_current = this;
  t_currentCore = &c;
  // Linux thread names hold 16 bytes including the terminator, hence 15.
  if (!name_.empty()) pthread_setname_np(pthread_self(), name_.substr(0, 15).c_str());
  {
    std::lock_guard<std::mutex> lock(c.mu);
    c.owner = std::this_thread::get_id();
  }
  // Each round dispatches up to kLoopBudget items, arms the timer for the earliest delayed
  // message, then blocks in run_one until one reactor handler runs: a socket event, the timer or a
  // wake-up post.
  for (;;) {
    c.DispatchPending(kLoopBudget);
    std::optional<int64_t> due;
    {
      std::lock_guard<std::mutex> lock(c.mu);
      if (c.quitting) break;
      due = c.EarliestDueLocked();
    }
    Clock* clock = GetClock();
    // With a clock that is not real-time no timer is armed, and due messages go out only when
    // something else wakes the loop.
    if (clock->IsRealTime()) {
      const int64_t dueMs = due ? *due : INT64_MAX;
      // armedDueMs skips re-arming when the earliest due time is unchanged. expires_after cancels
      // the older wait, whose handler then sees an error and leaves the new value alone.
      if (dueMs != c.armedDueMs) {
        c.armedDueMs = dueMs;
        if (due) {
          // An overdue message gives a 0 ms wait.
          const int64_t wait = std::max<int64_t>(0, dueMs - clock->TimeMs());
          c.timer.expires_after(std::chrono::milliseconds(wait));
          c.timer.async_wait([&c](const std::error_code& ec) {
            // A cancelled wait belongs to an older due time: leave the new one.
            if (!ec) c.armedDueMs = INT64_MAX;
          });
        } else {
          c.timer.cancel();
        }
      }
    }
    c.io.run_one();
  }
  // After the loop ends, leftover messages are dropped and waiting invokes are refused outside mu,
  // so their callers return R{}.
  c.timer.cancel();
  c.armedDueMs = INT64_MAX;
  std::vector<Message> dropped;
  std::deque<SyncCall*> refused;
  {
    std::lock_guard<std::mutex> lock(c.mu);
    c.started = false;
    c.work.reset();
    dropped = c.TakeAllLocked();
    refused.swap(c.invokes);
    c.owner = std::thread::id();
  }
  SignalAll(refused, false);
  dropped.clear();
  c.idleCv.notify_all();
  t_current = nullptr;
  t_currentCore = nullptr;
}

void Thread::Quit() {
  std::deque<SyncCall*> refused;
  {
    std::lock_guard<std::mutex> lock(core_->mu);
    core_->quitting = true;
    // The loop refuses invokes at its own exit; without a loop, Quit must refuse them here.
    if (!core_->started) refused.swap(core_->invokes);  // no loop will see them
  }
  SignalAll(refused, false);
  core_->idleCv.notify_all();
  // The wake-up makes a blocked run_one return so the loop sees quitting.
  core_->Wake();
}

void Thread::Stop() {
  Quit();
  if (runner_->thread.joinable() && runner_->thread.get_id() != std::this_thread::get_id()) {
    runner_->thread.join();
  }
}

bool Thread::IsQuitting() const {
  std::lock_guard<std::mutex> lock(core_->mu);
  return core_->quitting;
}

bool Thread::IsRunning() const {
  std::lock_guard<std::mutex> lock(core_->mu);
  return core_->AcceptsInvokesLocked();
}

bool Thread::IsCurrent() const { return t_current == this; }

Thread* Thread::Current() { return t_current; }

// The hook is stored in a shared_ptr so NeedWakeLocked can hand out copies that survive
// UnwrapCurrent.
bool Thread::WrapCurrent(std::function<void()> wakeup) {
  if (t_current != nullptr) return false;
  {
    std::lock_guard<std::mutex> lock(core_->mu);
    if (core_->started || core_->wrapped) return false;
    core_->wrapped = true;
    core_->quitting = false;
    core_->owner = std::this_thread::get_id();
    core_->wakeup = std::make_shared<std::function<void()>>(std::move(wakeup));
    core_->io.restart();
    core_->work.emplace(core_->io.get_executor());
  }
  t_current = this;
  t_currentCore = core_.get();
  return true;
}

void Thread::UnwrapCurrent() {
  // Only the wrapped thread itself can unwrap.
  if (t_current != this) return;
  std::deque<SyncCall*> refused;
  {
    std::lock_guard<std::mutex> lock(core_->mu);
    core_->wrapped = false;
    core_->wakeup.reset();
    core_->owner = std::thread::id();
    core_->work.reset();
    refused.swap(core_->invokes);
  }
  SignalAll(refused, false);
  core_->idleCv.notify_all();
  t_current = nullptr;
  t_currentCore = nullptr;
}

int Thread::ProcessMessages() {
  if (t_current != this) return 0;
  const int n = core_->DispatchPending(kPumpBudget);
  // poll runs the reactor handlers that are ready without blocking.
  core_->io.poll();
  return n;
}

// Example: due at 1050 with the clock at 1030 gives 20; an overdue message gives 0.
int64_t Thread::MsUntilNextDue() const {
  std::lock_guard<std::mutex> lock(core_->mu);
  auto due = core_->EarliestDueLocked();
  if (!due) return -1;
  return std::max<int64_t>(0, *due - GetClock()->TimeMs());
}

void Thread::Post(MessageHandler* handler, uint32_t id, std::unique_ptr<MessageData> data) {
  Message msg;
  msg.phandler = handler;
  msg.message_id = id;
  msg.pdata = std::move(data);
  std::shared_ptr<std::function<void()>> hook;
  bool wake;
  {
    std::lock_guard<std::mutex> lock(core_->mu);
    // Messages posted after Quit are dropped here rather than queued.
    if (core_->quitting) return;  // msg (and its payload) dies after unlocking
    core_->queue.push_back(std::move(msg));
    wake = core_->NeedWakeLocked(&hook);
  }
  if (wake) core_->DeliverWake(hook);
}

void Thread::PostDelayed(int64_t delayMs, MessageHandler* handler, uint32_t id,
                         std::unique_ptr<MessageData> data) {
  Message msg;
  msg.phandler = handler;
  msg.message_id = id;
  msg.pdata = std::move(data);
  // The due time is absolute; a delay of -5 becomes due now.
  msg.due_ms = GetClock()->TimeMs() + std::max<int64_t>(0, delayMs);
  bool earliest = false;
  {
    std::lock_guard<std::mutex> lock(core_->mu);
    if (core_->quitting) return;
    // seq grows with each call and breaks ties, so messages with equal due times stay FIFO.
    const auto key = std::make_pair(msg.due_ms, core_->seq++);
    auto it = core_->delayed.emplace(key, std::move(msg)).first;
    earliest = (it == core_->delayed.begin());
  }
  // Only a new earliest due time needs the loop to re-arm its timer; later ones are covered by the
  // timer already armed.
  if (earliest) core_->Wake();
}

namespace {
// Runs the callable a PostTask message carries.
class TaskRunner : public MessageHandler {
 public:
  void OnMessage(Message* msg) override {
    // The cast relies on PostTask being what sends messages to this handler, always with a
    // function payload.
    auto* task = static_cast<TypedMessageData<std::function<void()>>*>(msg->pdata.get());
    if (task && task->data()) task->data()();
  }
};
// Never destroyed: its destructor would reach the thread registry during
// static destruction.
TaskRunner* TaskRunnerInstance() {
  static TaskRunner* runner = new TaskRunner;
  return runner;
}
}  // namespace

void Thread::PostTask(std::function<void()> task) {
  Post(TaskRunnerInstance(), 0, std::make_unique<TypedMessageData<std::function<void()>>>(std::move(task)));
}

void Thread::Clear(MessageHandler* handler, uint32_t id) { ClearCore(*core_, handler, id); }

// Delayed messages that are not yet due count too.
size_t Thread::size() const {
  std::lock_guard<std::mutex> lock(core_->mu);
  return core_->queue.size() + core_->delayed.size();
}

// The SyncCall lives on this stack and only its address is queued. A caller that is itself a
// Thread waits on its own syncCv and runs invokes aimed at it meanwhile, so when A invokes B while
// B invokes A, both calls finish. Other callers wait on the call's own cv.
bool Thread::InvokeErased(void (*fn)(void*), void* ctx) {
  ThreadCore* me = t_currentCore;
  SyncCall call;
  call.fn = fn;
  call.ctx = ctx;
  call.waiter = me;
  {
    std::lock_guard<std::mutex> lock(core_->mu);
    // A target that is neither running nor wrapped, or is quitting, refuses at once without
    // queueing.
    if (!core_->AcceptsInvokesLocked()) return false;
    core_->invokes.push_back(&call);
  }
  core_->syncCv.notify_all();  // the target may itself be waiting in an invoke
  core_->Wake();
  if (me) {
    std::unique_lock<std::mutex> lock(me->mu);
    while (!call.done) {
      if (!me->invokes.empty()) {
        SyncCall* incoming = me->invokes.front();
        me->invokes.pop_front();
        lock.unlock();
        RunSyncCall(incoming, true);
        lock.lock();
        continue;
      }
      me->syncCv.wait(lock);
    }
  } else {
    std::unique_lock<std::mutex> lock(call.ownMutex);
    call.ownCv.wait(lock, [&] { return call.done; });
  }
  return call.ran;
}

asio::io_context& Thread::io_context() { return core_->io; }

void Thread::ClearFromAllThreads(MessageHandler* handler) {
  // Runs on a snapshot of the registry, taking each core's lock in turn.
  for (auto& core : AllThreadCores()) ClearCore(*core, handler, kMessageIdAny);
}

}  // namespace tavrin::rtc
