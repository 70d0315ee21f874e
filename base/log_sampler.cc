// The process-wide list of log samplers (see log_sampler.h).
#include "base/log_sampler.h"

#include <mutex>

namespace tavrin {
namespace {

std::mutex& SamplerListLock() {
  static std::mutex lock;
  return lock;
}
LogSampler* samplerListHead = nullptr;  // guarded by SamplerListLock()

}  // namespace

LogSampler::LogSampler() {
  std::lock_guard<std::mutex> guard(SamplerListLock());
  next_ = samplerListHead;
  if (next_ != nullptr) next_->prev_ = this;
  samplerListHead = this;
}

LogSampler::~LogSampler() {
  std::lock_guard<std::mutex> guard(SamplerListLock());
  if (prev_ != nullptr) prev_->next_ = next_;
  else samplerListHead = next_;
  if (next_ != nullptr) next_->prev_ = prev_;
}

void LogSampler::ResetAll() {
  std::lock_guard<std::mutex> guard(SamplerListLock());
  for (LogSampler* s = samplerListHead; s != nullptr; s = s->next_) s->Reset();
}

}  // namespace tavrin
