// Message-queue thread benchmark: post-and-dispatch throughput and invoke
// round-trip latency, each against a bare mutex/condition-variable version
// of the same hand-off measured in the same run.
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

#include "base/event.h"
#include "base/thread.h"
#include "bench_util.h"

using namespace tavrin::rtc;

namespace {

constexpr int kPosts = 200000;
constexpr int kInvokes = 20000;
constexpr int kRounds = 5;

// Counter sets done only for message id 1, so a round's wait ends when the single id-1 post is
// dispatched; id-0 posts are handled and ignored.
class Counter : public MessageHandler {
 public:
  void OnMessage(Message* msg) override {
    if (msg->message_id == 1) done.Set();
  }
  Event done;
};

// The reference: one consumer thread draining a locked deque of callables.
class BareQueue {
 public:
  BareQueue() : worker_([this] { Loop(); }) {}
  // An empty callable is the stop sentinel. Because the deque is drained front first by one
  // consumer, everything pushed earlier runs before Loop returns and join completes.
  ~BareQueue() {
    Push(nullptr);
    worker_.join();
  }
  void Push(std::function<void()> f) {
    {
      std::lock_guard<std::mutex> lock(mu_);
      q_.push_back(std::move(f));
    }
    cv_.notify_one();
  }

 private:
  void Loop() {
    for (;;) {
      std::function<void()> f;
      {
        std::unique_lock<std::mutex> lock(mu_);
        // The predicate guards against spurious wakeups and against a notify that arrives before
        // the wait starts.
        cv_.wait(lock, [&] { return !q_.empty(); });
        f = std::move(q_.front());
        q_.pop_front();
      }
      if (!f) return;
      f();
    }
  }
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> q_;
  std::thread worker_;
};

// The reference round trip: hand a call to a thread and wait for its answer.
class BareCall {
 public:
  BareCall() : worker_([this] { Loop(); }) {}
  ~BareCall() {
    Call(nullptr);
    worker_.join();
  }
  // Only one call is in flight at a time. The caller holds mu_ while it publishes the job, then
  // sleeps in wait until the worker clears pending_.
  void Call(std::function<void()> f) {
    std::unique_lock<std::mutex> lock(mu_);
    job_ = std::move(f);
    pending_ = true;
    // A null job sets quit_, which is how the destructor stops the worker.
    quit_ = !job_;
    cv_.notify_all();
    cv_.wait(lock, [&] { return !pending_; });
  }

 private:
  void Loop() {
    std::unique_lock<std::mutex> lock(mu_);
    for (;;) {
      cv_.wait(lock, [&] { return pending_; });
      if (quit_) {
        pending_ = false;
        cv_.notify_all();
        return;
      }
      // job_ runs while the worker holds mu_, so the caller cannot return early or overwrite job_
      // mid-call.
      job_();
      pending_ = false;
      cv_.notify_all();
    }
  }
  std::mutex mu_;
  std::condition_variable cv_;
  std::function<void()> job_;
  bool pending_ = false, quit_ = false;
  std::thread worker_;
};

}  // namespace

int main() {
  Thread worker("bench-worker");
  worker.Start();
  Counter counter;
  BareQueue bareQueue;
  Event bareDone;

  auto [postS, bareS] = bench::Compare(
      "post+dispatch", kRounds,
      [&] {
        // Each round sends kPosts - 1 messages with id 0 and one with id 1, which gives kPosts
        // messages per round, the count the rate is computed from.
        for (int i = 0; i < kPosts - 1; ++i) worker.Post(&counter, 0);
        worker.Post(&counter, 1);
        counter.done.Wait(Event::kForever);
      },
      [&] {
        int n = 0;
        // n is captured by reference. The single consumer runs callables in order, so every
        // increment happens before bareDone is set and before n goes out of scope.
        for (int i = 0; i < kPosts - 1; ++i) bareQueue.Push([&n] { ++n; });
        bareQueue.Push([&] { bareDone.Set(); });
        bareDone.Wait(Event::kForever);
      });
  std::printf("post+dispatch: Thread %.2f M msg/s, bare queue %.2f M msg/s, ratio of medians %.2f\n", kPosts / postS / 1e6,
              kPosts / bareS / 1e6, bareS / postS);

  BareCall bareCall;
  int sink = 0;
  auto [invokeS, callS] = bench::Compare(
      "invoke round trip", kRounds,
      [&] {
        // i & 1 adds 10000 per 20000 calls. Over 5 rounds of both sides, sink ends at 100000, and
        // printing it keeps the calls from being optimised away.
        for (int i = 0; i < kInvokes; ++i) sink += worker.Invoke<int>([i] { return i & 1; });
      },
      [&] {
        for (int i = 0; i < kInvokes; ++i) bareCall.Call([&sink, i] { sink += i & 1; });
      });
  std::printf("invoke round trip: Thread %.2f us, bare call %.2f us, ratio of medians %.2f (sink %d)\n", invokeS / kInvokes * 1e6,
              callS / kInvokes * 1e6, callS / invokeS, sink);
  worker.Stop();
  return 0;
}
