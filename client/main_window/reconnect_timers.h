// ReconnectTimers: one pending reconnect per lost server connection, fired
// once when due. Losses in a row back off: the first reconnect is due 5 s
// after its loss, each further one twice as late as the one before, at most
// 5 min; a sign-in whose connection then lasts 60 s starts again at 5 s, so
// a server that drops every connection right after the sign-in is not asked
// again every few seconds for ever. CancelAll drops every pending one and the
// count (sign-out, release), so no connection is asked for after the SDK is
// gone. Runs on the user-interface thread; times come from the injectable
// clock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <set>

namespace tavrin {

class ReconnectTimers {
 public:
  static constexpr int64_t kDelayMs = 5000;
  static constexpr int64_t kMaxDelayMs = 300000;
  // A connection signed in for this long has proven itself.
  static constexpr int64_t kStableMs = 60000;

  // The delay of the reconnect after `losses` losses in a row (1: the first).
  static int64_t DelayAfter(int losses);

  // A lost connection at nowMs: schedules its reconnect; returns the delay.
  int64_t Schedule(int64_t nowMs);
  // The sign-in on a connection succeeded at nowMs.
  void SignedIn(int64_t nowMs) { signedInMs_ = nowMs; }
  // Removes and counts the reconnects due at nowMs.
  int TakeDue(int64_t nowMs);
  // Milliseconds until the next pending reconnect; nullopt with none pending.
  std::optional<int64_t> NextInMs(int64_t nowMs) const;
  // Lost connections in a row, none of them signed in for kStableMs.
  int losses() const { return losses_; }
  // A sign-in succeeded since the last loss.
  bool signedIn() const { return signedInMs_.has_value(); }
  void CancelAll();
  bool empty() const { return due_.empty(); }
  size_t pending() const { return due_.size(); }

 private:
  std::multiset<int64_t> due_;
  int losses_ = 0;
  std::optional<int64_t> signedInMs_;
};

}  // namespace tavrin
