// Sliced window work without a window (so the ThreadSanitizer build runs
// it): a burst runs a slice per turn in order, a turn is posted once, and
// pushes from another thread while a slice runs are neither lost nor run
// twice.
#include "client/common/sliced_ui_work.h"

#include <gtest/gtest.h>

#include <atomic>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tavrin {
namespace {

// The window's event loop in small: posted turns wait until Turn() runs one.
class Turns {
 public:
  SlicedUiWork::Post Poster() {
    return [this](std::function<void()> turn) {
      std::lock_guard<std::mutex> hold(lock_);
      if (closed) return false;
      turns_.push_back(std::move(turn));
      return true;
    };
  }
  size_t Posted() {
    std::lock_guard<std::mutex> hold(lock_);
    return turns_.size();
  }
  bool closed = false;  // guarded by lock_; set before any thread posts
  bool Turn() {
    std::function<void()> turn;
    {
      std::lock_guard<std::mutex> hold(lock_);
      if (turns_.empty()) return false;
      turn = std::move(turns_.front());
      turns_.pop_front();
    }
    turn();
    return true;
  }

 private:
  std::mutex lock_;
  std::deque<std::function<void()>> turns_;
};

TEST(SlicedUiWorkTest, ABurstRunsASlicePerTurnInOrder) {
  Turns turns;
  int64_t now = 0;
  Turns timers;  // the turns after the first
  SlicedUiWork work(turns.Poster(), timers.Poster(), [&] { return now; });
  std::vector<int> ran;
  // Jobs of 6 ms each: a 15 ms slice holds three (the third ends past it).
  for (int k = 0; k < 8; ++k)
    work.Push([&, k] {
      ran.push_back(k);
      now += 6;
    });
  EXPECT_EQ(turns.Posted(), 1u);  // one turn for the whole burst
  std::vector<size_t> perTurn;
  ASSERT_TRUE(turns.Turn());
  perTurn.push_back(ran.size());
  EXPECT_EQ(turns.Posted(), 0u);  // the rest by timer
  while (timers.Turn()) perTurn.push_back(ran.size());
  EXPECT_EQ(perTurn, (std::vector<size_t>{3, 6, 8}));
  EXPECT_EQ(ran, (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7}));
  // A job longer than a slice still runs, alone in its turn.
  work.Push([&] { now += 100; });
  work.Push([&] { ran.push_back(8); });
  ASSERT_TRUE(turns.Turn());
  EXPECT_EQ(ran.size(), 8u);
  ASSERT_TRUE(timers.Turn());
  EXPECT_EQ(ran.size(), 9u);
  EXPECT_FALSE(turns.Turn());
  EXPECT_FALSE(timers.Turn());
  EXPECT_EQ(work.Waiting(), 0u);
}

// A turn that cannot be posted (no window yet) leaves its jobs for the next push.
TEST(SlicedUiWorkTest, AJobPushedBeforeTheWindowRunsWithTheNextPush) {
  Turns turns;
  SlicedUiWork work(turns.Poster(), turns.Poster(), [] { return int64_t{0}; });
  std::vector<int> ran;
  turns.closed = true;
  work.Push([&] { ran.push_back(1); });
  EXPECT_EQ(turns.Posted(), 0u);
  turns.closed = false;
  work.Push([&] { ran.push_back(2); });
  ASSERT_TRUE(turns.Turn());
  EXPECT_EQ(ran, (std::vector<int>{1, 2}));
}

TEST(SlicedUiWorkTest, PushesFromAnotherThreadWhileSlicesRunAreRunOnce) {
  Turns turns;
  SlicedUiWork work(turns.Poster(), turns.Poster(), [] { return int64_t{0}; });  // every slice runs all it finds
  constexpr int kJobs = 2000;
  std::atomic<int> ran{0};
  std::atomic<bool> done{false};
  std::thread pusher([&] {
    for (int k = 0; k < kJobs; ++k) work.Push([&] { ++ran; });
    done = true;
  });
  while (!done || turns.Posted() > 0) turns.Turn();
  pusher.join();
  while (turns.Turn()) {
  }
  EXPECT_EQ(ran.load(), kJobs);
  EXPECT_EQ(work.Waiting(), 0u);
}

}  // namespace
}  // namespace tavrin
