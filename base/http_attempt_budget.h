// HttpAttemptBudget: the limits of one HTTP attempt taken as a whole, so that
// a peer that keeps trickling bytes cannot hold a thread or grow memory:
//  - one deadline over every connect, read and write of the attempt (the
//    redirects it follows included), not a silence time-out per read;
//  - a budget of bytes for the message heads (status or request line and
//    header lines), counted over the whole attempt: the library below caps
//    the length of one header line but not how many lines come.
// A budget belongs to the one thread that runs the attempt.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>

namespace tavrin::rtc {

enum class HttpBudgetFailure {
  kNone,
  kDeadline,      // the attempt ran out of time
  kHeadTooLarge,  // the heads passed their byte budget
  kCancelled,     // the owner called the attempt off
};

class HttpAttemptBudget {
 public:
  using Clock = std::chrono::steady_clock;

  // The deadline falls `total` from now.
  HttpAttemptBudget(std::chrono::milliseconds total, size_t headBudget);

  // Time left, capped at `cap` (0 once the deadline passed); the wait a
  // single connect, read or write may use.
  std::chrono::milliseconds Remaining(std::chrono::milliseconds cap) const;
  // Records a failure and returns true once the deadline passed or the
  // attempt was called off.
  bool CheckDeadline();
  // A flag another thread may raise to call the attempt off; waits then
  // look at it at least every kCancelPollMs.
  void SetCancelFlag(const std::atomic<bool>* flag) { cancel_ = flag; }
  bool cancellable() const { return cancel_ != nullptr; }
  static constexpr int kCancelPollMs = 50;
  // Lifts the deadline: the per-operation time-outs alone then bound what
  // follows (a file server sending a large body after a timely head).
  void ClearDeadline() { hasDeadline_ = false; }

  // A head begins (before each request's answer) or ended (its handler saw
  // it complete). Bytes read outside a head are body bytes.
  void BeginHead() { inHead_ = true; }
  void EndHead() { inHead_ = false; }
  bool inHead() const { return inHead_; }
  // Charges `n` head bytes; false (and a recorded failure) once the heads of
  // the attempt passed their budget. Outside a head it only returns true.
  bool ChargeRead(size_t n);
  uint64_t headBytes() const { return headBytes_; }

  HttpBudgetFailure failure() const { return failure_; }

 private:
  Clock::time_point deadline_;
  bool hasDeadline_ = true;
  size_t headBudget_;
  uint64_t headBytes_ = 0;
  bool inHead_ = true;
  HttpBudgetFailure failure_ = HttpBudgetFailure::kNone;
  const std::atomic<bool>* cancel_ = nullptr;
};

}  // namespace tavrin::rtc
