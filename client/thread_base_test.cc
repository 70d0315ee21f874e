// Tests of ThreadBase: born suspended, a stop that is honoured, a join.
#include "client/thread_base.h"

#include <gtest/gtest.h>

#include <atomic>

namespace tavrin {
namespace {

// Counts loops until stopped; flags the end of Run.
class CountingThread : public ThreadBase {
 public:
  ~CountingThread() override { Close(); }
  std::atomic<int> loops{0};
  std::atomic<bool> started{false};
  std::atomic<bool> finished{false};

 protected:
  void Run() override {
    started = true;
    while (!IsStopRequested()) {
      ++loops;
      std::this_thread::yield();
    }
    finished = true;
  }
};

// Waits a long time unless stopped.
class SleepingThread : public ThreadBase {
 public:
  ~SleepingThread() override { Close(); }
  std::atomic<bool> wokeEarly{false};

 protected:
  void Run() override { wokeEarly = !SleepUnlessStopped(std::chrono::minutes(10)); }
};

TEST(ThreadBaseTest, RunsOnlyAfterResume) {
  CountingThread thread;
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_FALSE(thread.started);
  EXPECT_EQ(thread.Resume(), 1);
  EXPECT_EQ(thread.Resume(), 0);
  while (thread.loops < 10) std::this_thread::yield();
  thread.Close();
  EXPECT_TRUE(thread.finished);  // Close returned only after Run ended
  EXPECT_EQ(thread.Resume(), -1);
}

TEST(ThreadBaseTest, StopIsARequestAndCloseJoins) {
  CountingThread thread;
  thread.Resume();
  while (thread.loops < 10) std::this_thread::yield();
  thread.Stop();
  EXPECT_TRUE(thread.IsStopRequested());
  thread.Close();
  EXPECT_TRUE(thread.finished);
  thread.Close();  // a second close is harmless
}

TEST(ThreadBaseTest, NeverResumedThreadEndsWithoutRunning) {
  auto thread = std::make_unique<CountingThread>();
  thread->Close();
  EXPECT_FALSE(thread->started);
}

TEST(ThreadBaseTest, StopWakesASleepingRun) {
  SleepingThread thread;
  thread.Resume();
  std::this_thread::sleep_for(std::chrono::milliseconds(10));
  thread.Close();  // would wait ten minutes if the sleep ignored the stop
  EXPECT_TRUE(thread.wokeEarly);
}

TEST(ThreadBaseTest, DestructorJoinsARunningThread) {
  auto thread = std::make_unique<CountingThread>();
  thread->Resume();
  while (thread->loops < 10) std::this_thread::yield();
  thread.reset();  // AddressSanitizer reports a use after free if Run outlived it
}

}  // namespace
}  // namespace tavrin
