/*
 * Lets a waiting thread learn once whether a message was written or dropped: WriteReceipt keeps
 * the outcome under a mutex and wakes its waiters, and WriteNotice settles its receipt at most
 * once, dropped unless Written came first.
 */
#include "sdk/signal/write_receipt.h"

#include <chrono>

namespace tavrin {

void WriteReceipt::Settle(WriteOutcome outcome) {
  {
    std::lock_guard<std::mutex> hold(lock_);
    // Already settled: the first outcome holds and nobody is woken again.
    if (outcome_ != WriteOutcome::kPending) return;
    outcome_ = outcome;
  }
  settled_.notify_all();
}

WriteOutcome WriteReceipt::outcome() {
  std::lock_guard<std::mutex> hold(lock_);
  return outcome_;
}

WriteOutcome WriteReceipt::Wait(const std::atomic<bool>* stop) {
  std::unique_lock<std::mutex> hold(lock_);
  auto settled = [this] { return outcome_ != WriteOutcome::kPending; };
  if (stop == nullptr) {
    settled_.wait(hold, settled);
    return outcome_;
  }
  // The stop is another component's flag, which cannot wake this wait: it
  // is looked at between short waits.
  while (!settled() && !stop->load()) settled_.wait_for(hold, std::chrono::milliseconds(kStopCheckMs), settled);
  return outcome_;
}

WriteNotice& WriteNotice::operator=(WriteNotice&& other) noexcept {
  if (this != &other) {
    // The waiter on the replaced message learns it was dropped.
    Settle(WriteOutcome::kDropped);
    receipt_ = std::move(other.receipt_);
  }
  return *this;
}

void WriteNotice::Settle(WriteOutcome outcome) {
  if (!receipt_) return;
  receipt_->Settle(outcome);
  // Emptied, so the destructor settles nothing more.
  receipt_.reset();
}

}  // namespace tavrin
