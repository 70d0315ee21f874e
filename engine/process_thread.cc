#include "engine/process_thread.h"

#include <algorithm>
#include "base/clock.h"

namespace tavrin::webrtc {

ProcessThread::ProcessThread(std::string name) : thread_(std::move(name)) {}

ProcessThread::~ProcessThread() { Stop(); }

void ProcessThread::Start(Job job) {
  job_ = std::move(job);
  thread_.Start();
  WakeBy(rtc::TimeMillis());
}

void ProcessThread::Stop() { thread_.Stop(); }

void ProcessThread::WakeBy(int64_t dueMs) {
  if (dueMs == kNever) return;
  std::lock_guard<std::mutex> guard(scheduleLock_);
  if (dueMs >= scheduledMs_) return;
  scheduledMs_ = dueMs;
  thread_.Clear(this);
  thread_.PostDelayed(dueMs - rtc::TimeMillis(), this);
}

void ProcessThread::OnMessage(rtc::Message*) {
  {
    // From here on a wake-up posts a run of its own: this one may already
    // have passed the work that asked for it.
    std::lock_guard<std::mutex> guard(scheduleLock_);
    scheduledMs_ = kNever;
  }
  runs_.fetch_add(1, std::memory_order_relaxed);
  const int64_t nowMs = rtc::TimeMillis();
  const int64_t nextMs = job_(nowMs);
  // A deadline the run did not clear is retried a millisecond later rather
  // than in a busy loop.
  WakeBy(nextMs == kNever ? kNever : std::max(nextMs, nowMs + 1));
}

}  // namespace tavrin::webrtc
