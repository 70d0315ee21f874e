// Tests of ThreadBase: born suspended, a stop that is honoured, a join, and
// no call into a subclass that is being destroyed.
#include "client/common/thread_base.h"

#include <gtest/gtest.h>

#include <atomic>
#include <vector>

namespace tavrin {
namespace {

// Counts loops until stopped; flags the end of Run.
class CountingThread : public ThreadBase {
 public:
  using ThreadBase::ThreadBase;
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
  using ThreadBase::ThreadBase;
  std::atomic<bool> sleeping{false};
  std::atomic<bool> wokeEarly{false};

 protected:
  void Run() override {
    sleeping = true;
    wokeEarly = !SleepUnlessStopped(std::chrono::minutes(10));
  }
};

// Does nothing, and has no Close of its own.
class EmptyThread : public ThreadBase {
 public:
  using ThreadBase::ThreadBase;

 protected:
  void Run() override {}
};

// Fills a member of its own until stopped, without a Close of its own.
class FillingThread : public ThreadBase {
 public:
  FillingThread(Passkey key, size_t reserve) : ThreadBase(key) { values_.reserve(reserve); }

 protected:
  void Run() override {
    while (!IsStopRequested()) {
      if (values_.size() < values_.capacity()) values_.push_back(static_cast<int>(values_.size()));
      std::this_thread::yield();
    }
  }

 private:
  std::vector<int> values_;
};

TEST(ThreadBaseTest, RunsOnlyAfterResume) {
  auto thread = ThreadBase::Create<CountingThread>();
  while (!thread->HasParked()) std::this_thread::yield();  // the thread runs, and waits
  EXPECT_FALSE(thread->started);
  EXPECT_EQ(thread->Resume(), 1);
  EXPECT_EQ(thread->Resume(), 0);
  while (thread->loops < 10) std::this_thread::yield();
  thread->Close();
  EXPECT_TRUE(thread->finished);  // Close returned only after Run ended
  EXPECT_EQ(thread->Resume(), -1);
}

TEST(ThreadBaseTest, StopIsARequestAndCloseJoins) {
  auto thread = ThreadBase::Create<CountingThread>(2);
  EXPECT_EQ(thread->priority(), 2);
  thread->Resume();
  while (thread->loops < 10) std::this_thread::yield();
  thread->Stop();
  EXPECT_TRUE(thread->IsStopRequested());
  thread->Close();
  EXPECT_TRUE(thread->finished);
  thread->Close();  // a second close is harmless
}

TEST(ThreadBaseTest, NeverResumedThreadEndsWithoutRunning) {
  auto thread = ThreadBase::Create<CountingThread>();
  thread->Close();
  EXPECT_FALSE(thread->started);
}

TEST(ThreadBaseTest, StopWakesASleepingRun) {
  auto thread = ThreadBase::Create<SleepingThread>();
  thread->Resume();
  while (!thread->sleeping) std::this_thread::yield();
  thread->Close();  // would wait ten minutes if the sleep ignored the stop
  EXPECT_TRUE(thread->wokeEarly);
}

TEST(ThreadBaseTest, DestructorJoinsARunningThread) {
  auto thread = ThreadBase::Create<CountingThread>();
  thread->Resume();
  while (thread->loops < 10) std::this_thread::yield();
  thread.reset();  // AddressSanitizer reports a use after free if Run outlived it
}

// Resumed and destroyed at once, by subclasses that never call Close: the
// thread is joined before their part goes, so it neither calls a pure
// virtual Run ("pure virtual method called" aborts) nor touches a member
// already destroyed (AddressSanitizer), through the base or as the type the
// owner holds.
TEST(ThreadBaseTest, ResumeThenDestroyNeverReachesAHalfDestroyedSubclass) {
  for (int i = 0; i < 100; ++i) {
    std::unique_ptr<ThreadBase> empty = ThreadBase::Create<EmptyThread>();
    empty->Resume();
    empty.reset();
    auto filling = ThreadBase::Create<FillingThread>(64);
    filling->Resume();
    filling.reset();
  }
}

}  // namespace
}  // namespace tavrin
