// One worker thread that runs database row writes in the order given, so the
// UI thread never waits for the disk and no write outlives its owner: the
// destructor runs what is queued, then joins.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace tavrin {

class DownloadRowWorker {
 public:
  DownloadRowWorker();
  ~DownloadRowWorker();
  void Run(std::function<void()> job);
  // Returns once every job given so far has run.
  void Flush();

 private:
  void Loop();
  std::mutex queueLock_;  // guards queue_, busy_ and quit_
  std::condition_variable changed_;
  std::deque<std::function<void()>> queue_;
  bool busy_ = false;
  bool quit_ = false;
  std::thread thread_;
};

}  // namespace tavrin
