// Log sampling per time window, and the process-wide list of samplers (see
// log_sampler.h).
#include "base/log_sampler.h"

#include "base/clock.h"

namespace tavrin {
namespace {

// Built on first use, so a sampler constructed during static initialization in another file still
// finds an initialized lock.
std::mutex& SamplerListLock() {
  static std::mutex lock;
  return lock;
}
LogSampler* samplerListHead = nullptr;  // guarded by SamplerListLock()

}  // namespace

// Each new sampler is pushed at the head of the list under the list lock, so construction costs
// the same however many samplers exist.
LogSampler::LogSampler() {
  std::lock_guard<std::mutex> guard(SamplerListLock());
  next_ = samplerListHead;
  if (next_ != nullptr) next_->prev_ = this;
  samplerListHead = this;
}

// A null prev_ means this sampler is the head, so the head pointer moves to its successor instead.
LogSampler::~LogSampler() {
  std::lock_guard<std::mutex> guard(SamplerListLock());
  if (prev_ != nullptr) prev_->next_ = next_;
  else samplerListHead = next_;
  if (next_ != nullptr) next_->prev_ = prev_;
}

uint64_t LogSampler::Take() {
  const int64_t now = rtc::TimeMillis();
  std::lock_guard<std::mutex> guard(countsLock_);
  ++seen_;
  // A clock that went back also ends the window.
  if (inWindow_ == 0 || now - windowStartMs_ >= kWindowMs || now < windowStartMs_) {
    windowStartMs_ = now;
    inWindow_ = 0;
  }
  if (inWindow_ >= kPerWindow) {
    ++notWritten_;
    return 0;
  }
  ++inWindow_;
  const uint64_t taken = notWritten_ + 1;
  notWritten_ = 0;
  return taken;
}

uint64_t LogSampler::seen() const {
  std::lock_guard<std::mutex> guard(countsLock_);
  return seen_;
}

// windowStartMs_ is kept, but inWindow_ = 0 makes the next Take open a fresh window anyway.
void LogSampler::Reset() {
  std::lock_guard<std::mutex> guard(countsLock_);
  seen_ = 0;
  inWindow_ = 0;
  notWritten_ = 0;
}

void LogSampler::ResetAll() {
  std::lock_guard<std::mutex> guard(SamplerListLock());
  // The list lock is held for the whole walk so no sampler can unlink midway. Each Reset then
  // takes its own counts lock, always after the list lock.
  for (LogSampler* s = samplerListHead; s != nullptr; s = s->next_) s->Reset();
}

// This runs before message_ is destroyed, so the note is appended to the same line that message_
// then writes.
SampledLogLine::~SampledLogLine() {
  if (notWritten_ > 0) message_.stream() << " (" << notWritten_ << " more like it not logged)";
}

}  // namespace tavrin
