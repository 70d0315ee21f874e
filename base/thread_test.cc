// Tests of Thread: posting, delayed messages, clearing, invokes across
// threads, the wrapped caller thread, and the fake clock driving it all.
#include "base/thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/clock.h"
#include "base/fake_clock.h"
#include "base/thread_core.h"
#include "base/thread_signal_stack.h"

namespace tavrin::rtc {
namespace {

// Counts live payloads, to show who destroys them.
struct CountedData : MessageData {
  explicit CountedData(std::atomic<int>* live) : live_(live) { ++*live_; }
  ~CountedData() override { --*live_; }
  std::atomic<int>* live_;
};

// Records (id, thread) of every message, safe to read after RunUntilIdle.
class Recorder : public MessageHandler {
 public:
  void OnMessage(Message* msg) override {
    std::lock_guard<std::mutex> lock(mu_);
    ids_.push_back(msg->message_id);
    threads_.push_back(Thread::Current());
    times_.push_back(TimeMillis());
  }
  std::vector<uint32_t> ids() const {
    std::lock_guard<std::mutex> lock(mu_);
    return ids_;
  }
  std::vector<Thread*> threads() const {
    std::lock_guard<std::mutex> lock(mu_);
    return threads_;
  }
  std::vector<int64_t> times() const {
    std::lock_guard<std::mutex> lock(mu_);
    return times_;
  }

 private:
  mutable std::mutex mu_;
  std::vector<uint32_t> ids_;
  std::vector<Thread*> threads_;
  std::vector<int64_t> times_;
};

class ThreadTest : public ::testing::Test {
 protected:
  ScopedFakeClock clock_{100000};
  Thread worker_{"worker"};
  void SetUp() override { ASSERT_TRUE(worker_.Start()); }
};

TEST_F(ThreadTest, PostedMessagesRunInOrderOnTheTargetThread) {
  Recorder r;
  for (uint32_t i = 0; i < 50; ++i) worker_.Post(&r, i);
  RunUntilIdle();
  std::vector<uint32_t> expected(50);
  for (uint32_t i = 0; i < 50; ++i) expected[i] = i;
  EXPECT_EQ(r.ids(), expected);
  for (Thread* t : r.threads()) EXPECT_EQ(t, &worker_);
}

TEST_F(ThreadTest, DelayedMessagesGoByDueTimeThenFifo) {
  Recorder r;
  // (delay, id): two ties at 20 ms must keep their posting order.
  const std::pair<int64_t, uint32_t> posts[] = {{30, 1}, {20, 2}, {10, 3}, {20, 4}, {0, 5}, {-5, 6}};
  worker_.Invoke<void>([&] {  // queue all before the worker can dispatch
    for (auto [delay, id] : posts) worker_.PostDelayed(delay, &r, id);
    worker_.Post(&r, 7);  // the ready queue goes before due delayed messages
  });
  RunUntilIdle();
  EXPECT_EQ(r.ids(), (std::vector<uint32_t>{7, 5, 6}));
  clock_.AdvanceMs(9);
  EXPECT_EQ(r.ids().size(), 3u);
  clock_.AdvanceMs(1);
  EXPECT_EQ(r.ids(), (std::vector<uint32_t>{7, 5, 6, 3}));
  clock_.AdvanceMs(100);
  EXPECT_EQ(r.ids(), (std::vector<uint32_t>{7, 5, 6, 3, 2, 4, 1}));
  // Each fired at its own due time, not at the end of the advance.
  EXPECT_EQ(r.times(), (std::vector<int64_t>{100000, 100000, 100000, 100010, 100020, 100020, 100030}));
}

// A handler that re-arms itself, as keep-alive timers do.
class Repeater : public MessageHandler {
 public:
  explicit Repeater(Thread* t) : thread_(t) {}
  void OnMessage(Message*) override {
    fired.push_back(TimeMillis());
    thread_->PostDelayed(300, this, 1);
  }
  Thread* thread_;
  std::vector<int64_t> fired;  // touched on the worker only, read after idle
};

// Re-posts itself at once, forever, like a busy producer.
class Flooder : public MessageHandler {
 public:
  explicit Flooder(Thread* t) : thread_(t) {}
  void OnMessage(Message*) override {
    if (!stop) thread_->Post(this, 0);
  }
  Thread* thread_;
  std::atomic<bool> stop{false};
};

TEST_F(ThreadTest, DueTimersAreNotStarvedByAStreamOfPosts) {
  Flooder flood(&worker_);
  struct Stopper : MessageHandler {
    Flooder* f;
    void OnMessage(Message*) override { f->stop = true; }
  } stopper;
  stopper.f = &flood;
  worker_.Invoke<void>([&] {
    worker_.PostDelayed(0, &stopper, 1);
    worker_.Post(&flood, 0);
  });
  EXPECT_TRUE(RunUntilIdle());  // idle only once the flood has stopped
  EXPECT_TRUE(flood.stop);
}

TEST_F(ThreadTest, AdvanceFiresMessagesPostedByHandlersWithinTheSpan) {
  Repeater rep(&worker_);
  worker_.PostDelayed(300, &rep, 1);
  clock_.AdvanceMs(1000);
  EXPECT_EQ(rep.fired, (std::vector<int64_t>{100300, 100600, 100900}));
  EXPECT_EQ(worker_.size(), 1u);
  worker_.Clear(&rep);
}

// Bounces a delayed message between two threads: each hop fires on the
// other thread 70 ms after the previous one.
class PingPong : public MessageHandler {
 public:
  PingPong(Thread* a, Thread* b) : a_(a), b_(b) {}
  void OnMessage(Message* msg) override {
    {
      std::lock_guard<std::mutex> lock(mu_);
      hops_.push_back({Thread::Current(), TimeMillis()});
    }
    if (msg->message_id < 5) (Thread::Current() == a_ ? b_ : a_)->PostDelayed(70, this, msg->message_id + 1);
  }
  std::vector<std::pair<Thread*, int64_t>> hops() {
    std::lock_guard<std::mutex> lock(mu_);
    return hops_;
  }

 private:
  Thread* a_;
  Thread* b_;
  std::mutex mu_;
  std::vector<std::pair<Thread*, int64_t>> hops_;
};

TEST_F(ThreadTest, AdvanceStepsThroughDueTimesAcrossThreads) {
  Thread other("other");
  ASSERT_TRUE(other.Start());
  PingPong pp(&worker_, &other);
  worker_.PostDelayed(70, &pp, 1);
  clock_.AdvanceMs(69);
  EXPECT_TRUE(pp.hops().empty());
  clock_.AdvanceMs(211);  // to +280: hops at 70, 140, 210, 280; 350 not yet
  using Hop = std::pair<Thread*, int64_t>;
  EXPECT_EQ(pp.hops(), (std::vector<Hop>{{&worker_, 100070}, {&other, 100140}, {&worker_, 100210}, {&other, 100280}}));
  EXPECT_EQ(worker_.size(), 1u);
  clock_.AdvanceMs(1000);
  EXPECT_EQ(pp.hops().size(), 5u);
  EXPECT_EQ(worker_.size() + other.size(), 0u);
}

TEST_F(ThreadTest, ClearByHandlerAndIdCoversBothQueuesAndDestroysPayloads) {
  std::atomic<int> live{0};
  Recorder a, b;
  worker_.Invoke<void>([&] {  // queue everything while the worker is busy here
    worker_.Post(&a, 1, new CountedData(&live));
    worker_.Post(&a, 2, new CountedData(&live));
    worker_.Post(&b, 1, new CountedData(&live));
    worker_.PostDelayed(50, &a, 1, new CountedData(&live));
    worker_.PostDelayed(50, &a, 2, new CountedData(&live));
    worker_.PostDelayed(50, &b, 2, new CountedData(&live));
    EXPECT_EQ(live, 6);
    worker_.Clear(&a, 1);
    EXPECT_EQ(live, 4);
    EXPECT_EQ(worker_.size(), 4u);
  });
  clock_.AdvanceMs(50);
  EXPECT_EQ(a.ids(), (std::vector<uint32_t>{2, 2}));
  EXPECT_EQ(b.ids(), (std::vector<uint32_t>{1, 2}));
  EXPECT_EQ(live, 0);  // dispatched payloads are destroyed by the thread

  worker_.PostDelayed(10, &a, 3, new CountedData(&live));
  worker_.PostDelayed(10, &b, 3, new CountedData(&live));
  worker_.Clear(&a);  // any id
  clock_.AdvanceMs(10);
  EXPECT_EQ(a.ids().size(), 2u);
  EXPECT_EQ(b.ids().back(), 3u);
  EXPECT_EQ(live, 0);
}

TEST_F(ThreadTest, DestroyingAHandlerClearsItsMessagesOnEveryThread) {
  Thread other("other");
  ASSERT_TRUE(other.Start());
  std::atomic<int> live{0};
  Recorder survivor;
  auto* doomed = new Recorder;
  // Queue and destroy on the worker itself, the thread that dispatches to it.
  worker_.Invoke<void>([&] {
    worker_.Post(doomed, 1, new CountedData(&live));
    worker_.PostDelayed(5, doomed, 2, new CountedData(&live));
    other.PostDelayed(5, doomed, 3, new CountedData(&live));
    worker_.Post(&survivor, 4);
    EXPECT_EQ(live, 3);
    delete doomed;
    EXPECT_EQ(live, 0);
  });
  clock_.AdvanceMs(10);
  EXPECT_EQ(survivor.ids(), (std::vector<uint32_t>{4}));
  EXPECT_EQ(worker_.size() + other.size(), 0u);
  EXPECT_EQ(live, 0);
}

TEST_F(ThreadTest, TasksRunInOrderAndDisposedObjectsDieOnTheThread) {
  struct Tracked {
    explicit Tracked(std::atomic<Thread*>* diedOn) : diedOn_(diedOn) {}
    ~Tracked() { *diedOn_ = Thread::Current(); }
    std::atomic<Thread*>* diedOn_;
  };
  std::atomic<Thread*> diedOn{nullptr};
  std::vector<int> order;  // touched on the worker only, read after idle
  worker_.PostTask([&] { order.push_back(1); });
  worker_.Dispose(std::make_unique<Tracked>(&diedOn));
  worker_.PostTask([&] { order.push_back(2); });
  RunUntilIdle();
  EXPECT_EQ(order, (std::vector<int>{1, 2}));
  EXPECT_EQ(diedOn, &worker_);
}

TEST_F(ThreadTest, PostingToAStoppedThreadDropsTheMessageAndItsPayload) {
  std::atomic<int> live{0};
  Recorder r;
  worker_.PostDelayed(1000, &r, 1, new CountedData(&live));
  worker_.Stop();
  EXPECT_EQ(live, 0);  // the pending one was dropped at stop
  worker_.Post(&r, 2, new CountedData(&live));
  EXPECT_EQ(live, 0);
  EXPECT_TRUE(r.ids().empty());
  EXPECT_FALSE(worker_.IsRunning());
}

TEST_F(ThreadTest, InvokeRunsInlineOnItsOwnThreadAndOnTheTargetOtherwise) {
  EXPECT_EQ(worker_.Invoke<std::string>([] { return std::string("value"); }), "value");
  EXPECT_EQ(worker_.Invoke<Thread*>([] { return Thread::Current(); }), &worker_);
  // From inside the worker: inline (a queued call would deadlock here).
  int depth = worker_.Invoke<int>([&] { return worker_.Invoke<int>([] { return 7; }) + 1; });
  EXPECT_EQ(depth, 8);
}

TEST_F(ThreadTest, NestedBackInvokesDoNotDeadlock) {
  Thread second("second");
  ASSERT_TRUE(second.Start());
  // worker -> second -> worker -> second: each waiter serves the invokes
  // aimed at itself while it waits.
  int result = worker_.Invoke<int>([&] {
    return second.Invoke<int>([&] {
      return worker_.Invoke<int>([&] {
        EXPECT_TRUE(worker_.IsCurrent());
        return second.Invoke<int>([&] { return second.IsCurrent() ? 40 : -1; }) + 1;
      }) + 1;
    });
  });
  EXPECT_EQ(result, 42);
}

TEST_F(ThreadTest, ManyThreadsInvokingEachOtherAtOnce) {
  Thread second("second");
  ASSERT_TRUE(second.Start());
  std::atomic<int> count{0};
  auto hammer = [&](Thread* from, Thread* to) {
    for (int i = 0; i < 200; ++i) {
      from->Invoke<void>([&] { to->Invoke<void>([&] { ++count; }); });
    }
  };
  std::thread t1(hammer, &worker_, &second);
  std::thread t2(hammer, &second, &worker_);
  t1.join();
  t2.join();
  EXPECT_EQ(count, 400);
}

TEST_F(ThreadTest, InvokeOnAStoppedThreadReturnsDefaultWithoutRunning) {
  worker_.Stop();
  bool ran = false;
  EXPECT_EQ(worker_.Invoke<int>([&] {
    ran = true;
    return 5;
  }), 0);
  EXPECT_EQ(worker_.Invoke<std::string>([] { return std::string("x"); }), "");
  EXPECT_FALSE(ran);
  Thread never("never-started");
  EXPECT_EQ(never.Invoke<int>([] { return 1; }), 0);
}

TEST_F(ThreadTest, InvokeWaitingWhileTheTargetStopsReturnsDefault) {
  Thread target("target");
  ASSERT_TRUE(target.Start());
  std::atomic<bool> holding{false}, release{false};
  target.Post(nullptr, 0);
  std::thread blocker([&] {
    // Keep the target busy so the next invoke stays queued.
    target.Invoke<void>([&] {
      holding = true;
      while (!release) std::this_thread::yield();
    });
  });
  while (!holding) std::this_thread::yield();
  std::atomic<int> result{-1};
  std::atomic<bool> ranQueued{false};
  std::thread caller([&] { result = target.Invoke<int>([&] { ranQueued = true; return 9; }); });
  auto queued = [&] {
    std::lock_guard<std::mutex> lock(target.core()->mu);
    return !target.core()->invokes.empty();
  };
  while (!queued()) std::this_thread::yield();
  target.Quit();
  release = true;
  blocker.join();
  caller.join();
  target.Stop();
  EXPECT_EQ(result, 0);
  EXPECT_FALSE(ranQueued);
}

TEST(WrappedThreadTest, WakeHookAndPumpServeMessagesAndInvokes) {
  ScopedFakeClock clock(5000);
  Thread ui("ui");
  std::atomic<int> wakes{0};
  ASSERT_TRUE(ui.WrapCurrent([&] { ++wakes; }));
  EXPECT_EQ(Thread::Current(), &ui);
  EXPECT_FALSE(Thread("second").WrapCurrent([] {}));  // one per OS thread

  Thread worker("worker");
  ASSERT_TRUE(worker.Start());
  Recorder r;
  // The worker asks the UI thread for a value while the UI thread is
  // blocked invoking the worker: the UI thread serves it while waiting.
  int v = worker.Invoke<int>([&] {
    ui.Post(&r, 1);
    return ui.Invoke<int>([&] { return ui.IsCurrent() ? 10 : -1; }) + 1;
  });
  EXPECT_EQ(v, 11);
  EXPECT_GE(wakes, 1);
  EXPECT_TRUE(r.ids().empty());  // plain messages wait for the pump
  EXPECT_EQ(ui.ProcessMessages(), 1);
  EXPECT_EQ(r.ids(), (std::vector<uint32_t>{1}));

  ui.PostDelayed(40, &r, 2);
  EXPECT_EQ(ui.MsUntilNextDue(), 40);
  clock.AdvanceMs(40);  // the caller's own wrapped thread is pumped
  EXPECT_EQ(r.ids(), (std::vector<uint32_t>{1, 2}));
  EXPECT_EQ(ui.MsUntilNextDue(), -1);

  // A thread that is not ours invoking the UI thread, pumped by hand.
  std::atomic<int> got{0};
  std::thread plain([&] { got = ui.Invoke<int>([] { return 3; }); });
  while (got == 0) {
    ui.ProcessMessages();
    std::this_thread::yield();
  }
  plain.join();
  EXPECT_EQ(got, 3);

  ui.UnwrapCurrent();
  EXPECT_EQ(Thread::Current(), nullptr);
  EXPECT_EQ(worker.Invoke<int>([&] { return ui.Invoke<int>([] { return 1; }); }), 0);
}

TEST(ClockTest, TickViewDifferencesSurviveTheWrap) {
  const int64_t nearWrap = (int64_t{1} << 32) - 100;
  ScopedFakeClock clock(nearWrap);
  Thread worker("worker");
  ASSERT_TRUE(worker.Start());
  const uint32_t start = Time32();
  EXPECT_EQ(start, 0xFFFFFF9Cu);
  Recorder r;
  worker.PostDelayed(150, &r, 1);
  clock.AdvanceMs(149);
  EXPECT_TRUE(r.ids().empty());
  EXPECT_LT(Time32(), start);  // the 32-bit view wrapped...
  EXPECT_EQ(TimeSince32(start), 149);  // ...yet the difference holds
  clock.AdvanceMs(1);
  EXPECT_EQ(r.ids(), (std::vector<uint32_t>{1}));
  EXPECT_EQ(TimeDiff32(start, Time32()), -150);
  EXPECT_EQ(TimeMillis(), nearWrap + 150);  // the 64-bit clock never wraps
}

TEST(ClockTest, RealClockDelayedMessagesFire) {
  // The only test on the real clock: a delayed message must fire without a
  // fake clock driving it. It only waits for the event, never for a fixed time.
  Thread worker("worker");
  ASSERT_TRUE(worker.Start());
  std::atomic<bool> fired{false};
  struct H : MessageHandler {
    std::atomic<bool>* f;
    void OnMessage(Message*) override { *f = true; }
  } h;
  h.f = &fired;
  const int64_t start = TimeMillis();
  worker.PostDelayed(20, &h, 1);
  while (!fired) std::this_thread::yield();
  EXPECT_GE(TimeMillis() - start, 20);
}

// Each started thread has an alternate signal stack while it runs, for the
// crash handler (a sanitizer runtime may provide it; the unsanitized proof is
// crash_stack_probe); a scoped one is gone with its owner.
TEST(ScopedSignalStackTest, StartedThreadsHaveOneAndAScopedOneIsGoneWithItsOwner) {
  Thread thread("WithStack");
  ASSERT_TRUE(thread.Start());
  EXPECT_TRUE(thread.Invoke<bool>([] { return HasSignalStack(); }));
  thread.Stop();
  std::thread plain([] {
    bool installed = false;
    {
      ScopedSignalStack stack;
      EXPECT_TRUE(HasSignalStack());
      installed = stack.installed();
    }
    if (installed) {
      EXPECT_FALSE(HasSignalStack());
    }
  });
  plain.join();
}

}  // namespace
}  // namespace tavrin::rtc
