// WriteReceipt: tells a caller on another thread whether the connection
// wrote a message's bytes to its socket or dropped the message unwritten.
// The connection's thread settles it once; the first outcome holds.
// WriteNotice travels with the message through the send queue and settles
// the receipt dropped however the message leaves it unwritten (refused, its
// write failed, the connection closed or was destroyed with it waiting), so
// no waiter is left waiting for a message that is gone.
#pragma once

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>

namespace tavrin {

enum class WriteOutcome { kPending, kWritten, kDropped };

class WriteReceipt {
 public:
  // How often a wait looks at its stop flag.
  static constexpr int kStopCheckMs = 20;

  // Any thread; the first outcome holds.
  void Settle(WriteOutcome outcome);
  WriteOutcome outcome();
  // Waits until settled, or until `*stop` turns true (looked at every
  // kStopCheckMs; null: never). kPending when the stop ended the wait.
  WriteOutcome Wait(const std::atomic<bool>* stop);

 private:
  std::mutex lock_;  // guards outcome_
  std::condition_variable settled_;
  WriteOutcome outcome_ = WriteOutcome::kPending;
};

// Owned by a message waiting to be written; empty for messages nobody waits
// for. Move-only.
class WriteNotice {
 public:
  WriteNotice() = default;
  explicit WriteNotice(std::shared_ptr<WriteReceipt> receipt) : receipt_(std::move(receipt)) {}
  WriteNotice(WriteNotice&& other) noexcept = default;
  WriteNotice& operator=(WriteNotice&& other) noexcept;
  ~WriteNotice() { Settle(WriteOutcome::kDropped); }

  // The message's bytes went to the socket.
  void Written() { Settle(WriteOutcome::kWritten); }

 private:
  void Settle(WriteOutcome outcome);

  std::shared_ptr<WriteReceipt> receipt_;
};

}  // namespace tavrin
