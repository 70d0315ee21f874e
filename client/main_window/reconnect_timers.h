// ReconnectTimers: one pending reconnect per lost server connection, each
// due 5 s after its disconnection and fired once. CancelAll drops every
// pending one (sign-out, release), so no connection is asked for after the
// SDK is gone. Runs on the user-interface thread; times come from the
// injectable clock.
#pragma once

#include <cstdint>
#include <cstddef>
#include <deque>

namespace tavrin {

class ReconnectTimers {
 public:
  static constexpr int64_t kDelayMs = 5000;

  void Schedule(int64_t nowMs) { due_.push_back(nowMs + kDelayMs); }
  // Removes and counts the reconnects due at nowMs.
  int TakeDue(int64_t nowMs);
  void CancelAll() { due_.clear(); }
  bool empty() const { return due_.empty(); }
  size_t pending() const { return due_.size(); }

 private:
  std::deque<int64_t> due_;  // ascending: each is scheduled from a later now
};

}  // namespace tavrin
