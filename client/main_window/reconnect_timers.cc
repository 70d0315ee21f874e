/*
 * Works out the backed-off reconnect delays and keeps each pending reconnect's due time in a
 * multiset. Reconnects due in the same millisecond are all kept, and TakeDue removes them in time
 * order.
 */
#include "client/main_window/reconnect_timers.h"

#include <algorithm>

namespace tavrin {

int64_t ReconnectTimers::DelayAfter(int losses) {
  // 5 s << 6 is past the cap already: the shift never grows further.
  const int doublings = std::clamp(losses - 1, 0, 7);
  return std::min(kDelayMs << doublings, kMaxDelayMs);
}

int64_t ReconnectTimers::Schedule(int64_t nowMs) {
  // A sign-in that lasted kStableMs before this loss restarts the count, so this loss is the first
  // again (5 s). The 1000 cap keeps the counter from growing without end.
  if (signedInMs_ && nowMs - *signedInMs_ >= kStableMs) losses_ = 0;
  signedInMs_.reset();
  if (losses_ < 1000) ++losses_;
  const int64_t delay = DelayAfter(losses_);
  due_.insert(nowMs + delay);
  return delay;
}

int ReconnectTimers::TakeDue(int64_t nowMs) {
  int count = 0;
  while (!due_.empty() && *due_.begin() <= nowMs) {
    due_.erase(due_.begin());
    ++count;
  }
  return count;
}

std::optional<int64_t> ReconnectTimers::NextInMs(int64_t nowMs) const {
  if (due_.empty()) return std::nullopt;
  // A due time already passed gives 0, never a negative wait.
  return std::max<int64_t>(0, *due_.begin() - nowMs);
}

void ReconnectTimers::CancelAll() {
  due_.clear();
  losses_ = 0;
  signedInMs_.reset();
}

}  // namespace tavrin
