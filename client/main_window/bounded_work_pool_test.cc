// The bounded pool: jobs run on its threads, a full queue refuses, and Stop
// drops what waits, joins after the running job and refuses later posts.
#include "client/main_window/bounded_work_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>

namespace tavrin {
namespace {

TEST(BoundedWorkPoolTest, RefusesBeyondItsBoundAndStopsCleanly) {
  BoundedWorkPool pool(1, 2);
  std::mutex lock;
  std::condition_variable cv;
  bool started = false, release = false;
  std::atomic<int> ran{0};
  ASSERT_TRUE(pool.Post([&] {
    std::unique_lock<std::mutex> hold(lock);
    started = true;
    cv.notify_all();
    cv.wait(hold, [&] { return release; });
    ++ran;
  }));
  {
    std::unique_lock<std::mutex> wait(lock);
    cv.wait(wait, [&] { return started; });
  }
  EXPECT_TRUE(pool.Post([&] { ++ran; }));
  EXPECT_TRUE(pool.Post([&] { ++ran; }));
  EXPECT_FALSE(pool.Post([&] { ++ran; }));  // two wait already
  {
    std::lock_guard<std::mutex> hold(lock);
    release = true;
  }
  cv.notify_all();
  pool.WaitIdle();
  EXPECT_EQ(ran.load(), 3);

  pool.Stop();
  EXPECT_FALSE(pool.Post([&] { ++ran; }));
  pool.WaitIdle();  // returns at once once stopped
  EXPECT_EQ(ran.load(), 3);
}

// Jobs held by a slow server get one spare worker each, up to the bound,
// so a later job runs while they still hold theirs; a pool whose workers
// are not held starts none.
TEST(BoundedWorkPoolTest, JobsPostedBehindSlowOnesGetSpareWorkers) {
  BoundedWorkPool pool(2, 8, 1, std::chrono::milliseconds(0));
  std::mutex lock;
  std::condition_variable cv;
  int held = 0;
  bool release = false;
  auto hold = [&] {
    std::unique_lock<std::mutex> guard(lock);
    ++held;
    cv.notify_all();
    cv.wait(guard, [&] { return release; });
  };
  auto waitHeld = [&](int count) {
    std::unique_lock<std::mutex> guard(lock);
    cv.wait(guard, [&] { return held >= count; });
  };
  ASSERT_TRUE(pool.Post(hold));
  ASSERT_TRUE(pool.Post(hold));
  waitHeld(2);
  EXPECT_EQ(pool.threadCount(), 2u);
  ASSERT_TRUE(pool.Post(hold));  // both workers held: a spare takes it
  waitHeld(3);
  EXPECT_EQ(pool.threadCount(), 3u);
  std::atomic<bool> ran{false};
  ASSERT_TRUE(pool.Post([&] { ran = true; }));  // the bound is reached: it waits
  EXPECT_EQ(pool.threadCount(), 3u);
  {
    std::lock_guard<std::mutex> guard(lock);
    release = true;
  }
  cv.notify_all();
  pool.WaitIdle();
  EXPECT_TRUE(ran.load());

  BoundedWorkPool patient(1, 8, 1, std::chrono::hours(1));
  release = false;
  held = 0;
  ASSERT_TRUE(patient.Post(hold));
  waitHeld(1);
  ASSERT_TRUE(patient.Post([] {}));
  EXPECT_EQ(patient.threadCount(), 1u);  // its job is not slow yet
  {
    std::lock_guard<std::mutex> guard(lock);
    release = true;
  }
  cv.notify_all();
  patient.WaitIdle();
}

}  // namespace
}  // namespace tavrin
