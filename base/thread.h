// Thread: a named thread with its own message queue, delayed messages,
// synchronous invokes and an Asio reactor for the sockets bound to it.
// The same class also wraps an existing thread (the UI thread) that pumps
// its queue itself when told to by a wake-up hook.
//
// Post, PostDelayed, PostTask, Dispose, Clear, Invoke, Quit and the state
// queries may be called from any thread. Start, Stop, SetName and the
// destructor belong to the thread that owns the object (not the thread it
// runs); WrapCurrent, UnwrapCurrent and ProcessMessages to the wrapped
// thread. Time for delayed messages comes from GetClock() (clock.h).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

#include "base/message_handler.h"

namespace asio {
class io_context;
}

namespace tavrin::rtc {

struct ThreadCore;

class Thread {
 public:
  explicit Thread(std::string name = {});
  // Stops the thread (see Stop). Sockets and resolvers bound to the thread
  // must be destroyed before it.
  virtual ~Thread();
  Thread(const Thread&) = delete;
  Thread& operator=(const Thread&) = delete;

  const std::string& name() const { return name_; }
  // Names the thread; only before Start. The name also goes to the OS
  // (first 15 bytes), so it shows in debuggers and `top -H`.
  bool SetName(std::string name);

  // Starts a thread of its own running the message loop. False when it is
  // already running or wraps another thread.
  bool Start();
  // Quits and waits for the loop to end. Messages still queued are dropped
  // (their payloads destroyed) and waiting invokes return a default value.
  // Called on the thread itself it only quits. Safe to call twice.
  void Stop();
  // Asks the loop to end after the message being handled.
  void Quit();
  bool IsQuitting() const;
  // Started (or wrapping a thread) and not quitting.
  bool IsRunning() const;
  bool IsCurrent() const;

  // The Thread of the calling thread: the one it runs, the one it wraps, or
  // nullptr.
  static Thread* Current();

  // Makes this the current Thread of the calling thread without starting a
  // thread of its own. `wakeup` is called, from any thread, when work
  // arrives (a message, a due-time change or an invoke); it must arrange for
  // ProcessMessages to run soon on the wrapped thread (the UI thread queues
  // a call to it). Posts that follow one another before the thread pumps
  // may share one wake-up. False when the calling thread already has a current
  // Thread or this one is started.
  bool WrapCurrent(std::function<void()> wakeup);
  // Undoes WrapCurrent, on the wrapped thread. Invokes still waiting return
  // a default value; later ones are refused until it is wrapped again.
  void UnwrapCurrent();
  // On the wrapped thread: serves waiting invokes, dispatches every ready
  // message and every delayed one that is due, and polls the socket reactor.
  // Returns the number of messages and invokes handled.
  int ProcessMessages();
  // Milliseconds until the earliest delayed message falls due (0 when one is
  // due now), or -1 when none is queued. Lets a wrapped thread arm a timer.
  int64_t MsUntilNextDue() const;

  // Queues a message, FIFO. The message owns `data`. Posting to a thread
  // that has quit drops the message. A message without a handler is only
  // destroyed when its turn comes.
  void Post(MessageHandler* handler, uint32_t id = 0,
            std::unique_ptr<MessageData> data = nullptr);
  void Post(MessageHandler* handler, uint32_t id, MessageData* data) {
    Post(handler, id, std::unique_ptr<MessageData>(data));
  }
  // Queues a message that falls due `delayMs` from now (negative counts as
  // 0). Due messages go out in due-time order, FIFO among equal times; once
  // due, each joins the ready queue behind the messages already there.
  void PostDelayed(int64_t delayMs, MessageHandler* handler, uint32_t id = 0,
                   std::unique_ptr<MessageData> data = nullptr);
  void PostDelayed(int64_t delayMs, MessageHandler* handler, uint32_t id, MessageData* data) {
    PostDelayed(delayMs, handler, id, std::unique_ptr<MessageData>(data));
  }
  // Queues a callable, FIFO with the messages. Tasks have no handler of
  // their own: Clear(nullptr) removes them with everything else.
  void PostTask(std::function<void()> task);
  // Hands `object` to this thread to be destroyed there, after the messages
  // already queued (or when the thread stops, whichever comes first).
  template <class T>
  void Dispose(std::unique_ptr<T> object) {
    Post(nullptr, 0, std::make_unique<TypedMessageData<std::unique_ptr<T>>>(std::move(object)));
  }

  // Removes queued and delayed messages of `handler` (nullptr: of every
  // handler) with `id` (kMessageIdAny: any id) and destroys their payloads.
  void Clear(MessageHandler* handler, uint32_t id = kMessageIdAny);
  // Messages queued, ready and delayed.
  size_t size() const;

  // Runs `f` on this thread and returns its result. On this thread it runs
  // inline. From elsewhere the caller blocks; meanwhile it serves invokes
  // aimed at its own Thread, so a target that invokes back cannot deadlock.
  // When this thread is not running, or stops before running `f`, returns
  // R{} at once without running it.
  template <class R = void, class F>
  R Invoke(F&& f) {
    if constexpr (std::is_void_v<R>) {
      if (IsCurrent()) {
        f();
        return;
      }
      auto call = [&f] { f(); };
      InvokeErased(&CallTrampoline<decltype(call)>, &call);
    } else {
      if (IsCurrent()) return f();
      std::optional<R> result;
      auto call = [&f, &result] { result.emplace(f()); };
      InvokeErased(&CallTrampoline<decltype(call)>, &call);
      if (result) return std::move(*result);
      return R{};
    }
  }

  // The reactor that sockets, timers and resolvers of this thread use; it
  // runs only on this thread.
  asio::io_context& io_context();

  // Clears `handler`'s messages on every thread (a handler's destructor).
  static void ClearFromAllThreads(MessageHandler* handler);

  // The shared state, kept alive for helpers such as the fake clock while
  // they look at a thread that may be going away.
  const std::shared_ptr<ThreadCore>& core() const { return core_; }

 private:
  template <class C>
  static void CallTrampoline(void* c) {
    (*static_cast<C*>(c))();
  }
  // Returns false when the call was not run.
  bool InvokeErased(void (*fn)(void*), void* ctx);
  void Run();

  std::string name_;
  std::shared_ptr<ThreadCore> core_;
  std::unique_ptr<struct ThreadRunner> runner_;
};

}  // namespace tavrin::rtc
