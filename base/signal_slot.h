// Signals and slots: a Signal calls every connected receiver method in
// connection order; a receiver that is destroyed disconnects itself, and a
// signal that is destroyed lets its receivers know.
#pragma once

#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <set>
#include <type_traits>
#include <utility>

namespace tavrin::rtc {

class SignalReceiver;

class SignalBase {
 public:
  virtual ~SignalBase() = default;
  // Drops every slot of `receiver` (the receiver is going away).
  virtual void DisconnectReceiver(SignalReceiver* receiver) = 0;
};

// Base class of every object that connects methods to signals. Destroy a
// receiver on the thread that emits to it (sockets emit on their owning
// thread), or while no emission to it can run: by the time this base
// destructor disconnects, the derived object is already gone.
class SignalReceiver {
 public:
  SignalReceiver() = default;
  SignalReceiver(const SignalReceiver&) = delete;
  SignalReceiver& operator=(const SignalReceiver&) = delete;
  virtual ~SignalReceiver() { DisconnectAll(); }

  // Disconnects this receiver from every signal.
  void DisconnectAll() {
    std::multiset<SignalBase*> signals;
    {
      std::lock_guard<std::mutex> lock(mu_);
      signals.swap(signals_);
    }
    for (SignalBase* s : std::set<SignalBase*>(signals.begin(), signals.end())) s->DisconnectReceiver(this);
  }

 private:
  template <class... Args>
  friend class Signal;
  void Attach(SignalBase* s) {
    std::lock_guard<std::mutex> lock(mu_);
    signals_.insert(s);
  }
  void Detach(SignalBase* s) {
    std::lock_guard<std::mutex> lock(mu_);
    signals_.erase(s);
  }

  std::mutex mu_;  // guards signals_
  std::multiset<SignalBase*> signals_;
};

template <class... Args>
class Signal final : public SignalBase {
 public:
  Signal() = default;
  Signal(const Signal&) = delete;
  Signal& operator=(const Signal&) = delete;
  ~Signal() override {
    std::lock_guard<std::recursive_mutex> lock(mu_);
    for (Slot& s : slots_) {
      if (s.alive) s.receiver->Detach(this);
    }
    slots_.clear();
  }

  // Connects `method` of `receiver` (a SignalReceiver); the method takes the
  // signal's arguments.
  template <class R, class M>
    requires std::is_member_function_pointer_v<M>
  void Connect(R* receiver, M method) {
    Connect(static_cast<SignalReceiver*>(receiver), std::function<void(Args...)>([receiver, method](Args... args) {
              std::invoke(method, receiver, std::forward<Args>(args)...);
            }));
  }
  // Connects a callable whose lifetime follows `receiver`.
  void Connect(SignalReceiver* receiver, std::function<void(Args...)> fn) {
    std::lock_guard<std::recursive_mutex> lock(mu_);
    slots_.push_back(Slot{receiver, std::move(fn), true});
    receiver->Attach(this);
  }

  void Disconnect(SignalReceiver* receiver) {
    if (RemoveSlots(receiver)) receiver->Detach(this);
  }

  void DisconnectReceiver(SignalReceiver* receiver) override { RemoveSlots(receiver); }

  // Calls every slot connected before the emission began; a slot that is
  // disconnected meanwhile is skipped.
  void operator()(Args... args) {
    std::lock_guard<std::recursive_mutex> lock(mu_);
    ++emitting_;
    const size_t n = slots_.size();
    for (size_t i = 0; i < n; ++i) {
      // By reference: a deque keeps elements in place as slots are added,
      // and removal during an emission only marks them.
      if (slots_[i].alive) slots_[i].fn(args...);
    }
    if (--emitting_ == 0 && dead_ > 0) Compact();
  }
  void Emit(Args... args) { (*this)(std::forward<Args>(args)...); }

  size_t ConnectionCount() const {
    std::lock_guard<std::recursive_mutex> lock(mu_);
    return slots_.size() - dead_;
  }

 private:
  struct Slot {
    SignalReceiver* receiver;
    std::function<void(Args...)> fn;
    bool alive;
  };

  // Returns the number of slots removed. Removal during an emission only
  // marks them; the outermost emission compacts the list.
  size_t RemoveSlots(SignalReceiver* receiver) {
    std::lock_guard<std::recursive_mutex> lock(mu_);
    size_t removed = 0;
    for (Slot& s : slots_) {
      if (s.alive && s.receiver == receiver) {
        s.alive = false;
        ++removed;
        ++dead_;
      }
    }
    if (emitting_ == 0) Compact();
    return removed;
  }
  void Compact() {
    std::erase_if(slots_, [](const Slot& s) { return !s.alive; });
    dead_ = 0;
  }

  mutable std::recursive_mutex mu_;  // guards slots_; held while emitting
  std::deque<Slot> slots_;
  size_t dead_ = 0;
  int emitting_ = 0;
};

}  // namespace tavrin::rtc
