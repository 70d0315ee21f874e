// Test fixture: the owner's message queue of a DownloadHost. Receiver and
// conversion threads post tasks to it; the test's thread runs them.
#pragma once

#include <deque>
#include <functional>
#include <mutex>

namespace tavrin::testing {

class PostedTasks {
 public:
  void Post(std::function<void()> task) {
    std::lock_guard<std::mutex> guard(lock_);
    tasks_.push_back(std::move(task));
  }
  // Runs the tasks posted so far and those they post, in order.
  void RunAll() {
    for (;;) {
      std::function<void()> task;
      {
        std::lock_guard<std::mutex> guard(lock_);
        if (tasks_.empty()) return;
        task = std::move(tasks_.front());
        tasks_.pop_front();
      }
      task();
    }
  }

 private:
  std::mutex lock_;  // guards tasks_
  std::deque<std::function<void()>> tasks_;
};

}  // namespace tavrin::testing
