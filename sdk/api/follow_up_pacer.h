// FollowUpPacer: sends the follow-up requests after a device list without
// passing the signalling connection's limit of 200 messages in any 1000 ms,
// which drops what exceeds it. The first kPerBatch go out at once on the
// caller's thread; the rest follow in batches of kPerBatch, kBatchGapMs
// apart, on the pacer's own thread. A new list replaces what still waits.
//
// Locking: `mutex_` guards the queue only; sends run outside it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/message_handler.h"

namespace tavrin {

namespace rtc {
class Thread;
}

class FollowUpPacer : public rtc::MessageHandler {
 public:
  // Leaves room for the user's own requests within the connection's limit.
  static constexpr size_t kPerBatch = 150;
  // Just over the limit's window, so two batches never share one.
  static constexpr int64_t kBatchGapMs = 1001;

  using Send = std::function<void(const std::string& packed)>;
  explicit FollowUpPacer(Send send);
  ~FollowUpPacer() override;
  FollowUpPacer(const FollowUpPacer&) = delete;
  FollowUpPacer& operator=(const FollowUpPacer&) = delete;

  void Replace(std::vector<std::string> requests);
  size_t Waiting();

 private:
  void OnMessage(rtc::Message* msg) override;
  // Sends one batch; true when more wait.
  bool SendBatch();

  const Send send_;
  std::unique_ptr<rtc::Thread> thread_;
  std::mutex mutex_;  // guards queue_
  std::deque<std::string> queue_;
};

}  // namespace tavrin
