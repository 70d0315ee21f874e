// OutsideStallProbe: the window thread's stalls as another thread sees them.
// Every kPeriodMs, while no probe is out, a thread of its own posts one to
// the window thread's event loop and notes when it runs; a stall is the
// longest a probe waited, counting one still out when the phase is taken.
// Unlike a timer on the window thread, it sees a stall that starts and
// ends inside one turn of the loop as long as it lasted.
#pragma once

#include <QCoreApplication>
#include <QMetaObject>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>

namespace tavrin::bench {

class OutsideStallProbe {
 public:
  static constexpr int kPeriodMs = 2;

  OutsideStallProbe() : thread_([this] { Run(); }) {}
  ~OutsideStallProbe() {
    stop_ = true;
    thread_.join();
    // A probe still queued runs after this object: it only reads the
    // shared state, which lives as long as the application.
  }
  OutsideStallProbe(const OutsideStallProbe&) = delete;
  OutsideStallProbe& operator=(const OutsideStallProbe&) = delete;

  // The longest wait since the last call, in ms (a wait that began before
  // it counts from it); `endUs`, when given, gets when it ended on the
  // monotonic clock.
  double Take(int64_t* endUs = nullptr) {
    const int64_t now = NowUs();
    const int64_t out = state_->postedUs.load();
    int64_t worst = state_->worstUs.exchange(0);
    int64_t end = state_->worstEndUs.load();
    if (out != 0 && now - std::max(out, state_->takenUs.load()) > worst) {
      worst = now - std::max(out, state_->takenUs.load());
      end = now;
    }
    state_->takenUs = now;
    if (endUs) *endUs = end;
    return worst / 1000.0;
  }

 private:
  struct State {
    std::atomic<int64_t> postedUs{0};  // 0: no probe out
    std::atomic<int64_t> worstUs{0};
    std::atomic<int64_t> takenUs{0};  // the last Take
    std::atomic<int64_t> worstEndUs{0};  // when the longest wait ended
  };
  static int64_t NowUs() {
    return std::chrono::duration_cast<std::chrono::microseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
  }
  void Run() {
    State* state = state_;
    while (!stop_) {
      if (state->postedUs.load() == 0) {
        state->postedUs = NowUs();
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [state] {
              const int64_t now = NowUs();
              const int64_t waited = now - std::max(state->postedUs.exchange(0), state->takenUs.load());
              int64_t worst = state->worstUs.load();
              while (waited > worst && !state->worstUs.compare_exchange_weak(worst, waited)) {
              }
              if (waited > worst) state->worstEndUs = now;
            },
            Qt::QueuedConnection);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(kPeriodMs));
    }
  }

  // Never freed: a probe may still be queued when the object goes.
  State* const state_ = new State;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

}  // namespace tavrin::bench
