// SummaryRequestGate: one summary request out at a time, one more after it.
#include "client/messages/summary_request_gate.h"

namespace tavrin {

bool SummaryRequestGate::Ask(int64_t nowMs) {
  std::lock_guard<std::mutex> lock(stateLock_);
  // An answer outstanding for less than kAnswerTimeoutMs holds the ask back. For example, with a
  // request sent at 0, an ask at 30000 is only remembered, while one at 61000 goes out as a new
  // request.
  if (inFlight_ && nowMs - sentMs_ < kAnswerTimeoutMs) {
    askedMeanwhile_ = true;
    return false;
  }
  inFlight_ = true;
  askedMeanwhile_ = false;
  sentMs_ = nowMs;
  return true;
}

bool SummaryRequestGate::Answered(int64_t nowMs) {
  std::lock_guard<std::mutex> lock(stateLock_);
  // At most one follow-up, however many asks came meanwhile; its clock restarts now, so the
  // timeout counts from the follow-up.
  inFlight_ = askedMeanwhile_;
  askedMeanwhile_ = false;
  if (inFlight_) sentMs_ = nowMs;
  return inFlight_;
}

void SummaryRequestGate::Reset() {
  std::lock_guard<std::mutex> lock(stateLock_);
  inFlight_ = askedMeanwhile_ = false;
}

bool SummaryRequestGate::InFlight() const {
  std::lock_guard<std::mutex> lock(stateLock_);
  return inFlight_;
}

}  // namespace tavrin
