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

}  // namespace
}  // namespace tavrin
