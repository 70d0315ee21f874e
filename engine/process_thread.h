// A thread that runs one periodic job when it is due instead of on a fixed
// tick: the job says when it next wants to run, and any thread may ask for
// an earlier run (new work: a packet, a channel, a setting). Between those
// times the thread sleeps, so an idle engine costs no wake-ups.
// Invariant: a run is always posted for the earliest time anyone asked for
// since the last run began; scheduleLock_ guards that time and is never
// held while the job runs.
#pragma once
#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include "base/message_handler.h"
#include "base/thread.h"

namespace tavrin::webrtc {

class ProcessThread : private rtc::MessageHandler {
 public:
  static constexpr int64_t kNever = INT64_MAX;
  // Runs what is due at `nowMs`; returns when it next has work (clock
  // milliseconds) or kNever.
  using Job = std::function<int64_t(int64_t nowMs)>;

  explicit ProcessThread(std::string name);
  ~ProcessThread() override;
  ProcessThread(const ProcessThread&) = delete;
  ProcessThread& operator=(const ProcessThread&) = delete;

  // Starts the thread; the job runs once at once.
  void Start(Job job);
  // Waits for a run in progress to end; no run starts afterwards.
  void Stop();
  // Asks for a run no later than `dueMs`; from any thread. Cheap when a run
  // is already due by then.
  void WakeBy(int64_t dueMs);
  // Runs of the job so far: the thread's wake-ups.
  uint64_t Runs() const { return runs_.load(std::memory_order_relaxed); }

 private:
  void OnMessage(rtc::Message* msg) override;

  rtc::Thread thread_;
  Job job_;
  std::mutex scheduleLock_;
  int64_t scheduledMs_ = kNever;  // the due time of the run posted; kNever: none
  std::atomic<uint64_t> runs_{0};
};

}  // namespace tavrin::webrtc
