// HttpAttemptBudget: deadline and head-byte accounting of one HTTP attempt.
#include "base/http_attempt_budget.h"

#include <algorithm>

namespace tavrin::rtc {

// A negative total is clamped to zero, so the deadline is the moment of construction and the first
// CheckDeadline already fails.
HttpAttemptBudget::HttpAttemptBudget(std::chrono::milliseconds total, size_t headBudget)
    : deadline_(Clock::now() + std::max(total, std::chrono::milliseconds(0))), headBudget_(headBudget) {}

std::chrono::milliseconds HttpAttemptBudget::Remaining(std::chrono::milliseconds cap) const {
  if (!hasDeadline_) return cap;
  // Rounding up keeps a fraction of a millisecond left, say 0.4 ms, as 1 ms instead of 0, so a
  // wait ends at or after the deadline, not early.
  auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline_ - Clock::now());
  if (left < std::chrono::milliseconds(0)) left = std::chrono::milliseconds(0);
  return std::min(left, cap);
}

bool HttpAttemptBudget::CheckDeadline() {
  // A raised cancel flag wins over the deadline, and only the first failure recorded is kept.
  if (cancel_ && cancel_->load()) {
    if (failure_ == HttpBudgetFailure::kNone) failure_ = HttpBudgetFailure::kCancelled;
    return true;
  }
  if (!hasDeadline_ || Clock::now() < deadline_) return false;
  if (failure_ == HttpBudgetFailure::kNone) failure_ = HttpBudgetFailure::kDeadline;
  return true;
}

bool HttpAttemptBudget::ChargeRead(size_t n) {
  if (!inHead_) return true;
  headBytes_ += n;
  // The count runs over every head of the attempt: with a budget of 100, reads of 60 and then 50
  // fail on the second.
  if (headBytes_ <= headBudget_) return true;
  if (failure_ == HttpBudgetFailure::kNone) failure_ = HttpBudgetFailure::kHeadTooLarge;
  return false;
}

}  // namespace tavrin::rtc
