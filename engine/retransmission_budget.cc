// The resend allowance, kept in units of 1/kShareDenominator byte so that
// earning it needs no rounding.
#include "engine/retransmission_budget.h"

#include <algorithm>

namespace tavrin::webrtc {

// Bins are 100 ms long. A first call, or a jump of a whole window or more, clears the ring.
// Otherwise each bin passed since the last call is emptied and subtracted from the window.
void RetransmissionBudget::Advance(int64_t nowMs) {
  const int64_t bin = nowMs / kBinMs;
  if (currentBin_ < 0 || bin - currentBin_ >= static_cast<int64_t>(kBins)) {
    binBytes_.fill(0);
    windowBytes_ = 0;
  } else {
    for (int64_t b = currentBin_ + 1; b <= bin; ++b) {
      uint64_t& stale = binBytes_[static_cast<size_t>(b) % kBins];
      windowBytes_ -= stale;
      stale = 0;
    }
  }
  // A clock that goes backwards keeps the newest bin, and later bytes are added there.
  if (bin > currentBin_) currentBin_ = bin;
  // Both sides are in halves: 1000 bytes in the window cap earned_ at 1000, which is 500 bytes of
  // allowance.
  earned_ = std::min(earned_, windowBytes_ * kShareNumerator);
}

void RetransmissionBudget::OnMediaSent(size_t bytes, int64_t nowMs) {
  Advance(nowMs);
  binBytes_[static_cast<size_t>(currentBin_) % kBins] += bytes;
  windowBytes_ += bytes;
  earned_ += bytes * kShareNumerator;
}

bool RetransmissionBudget::TrySpend(size_t bytes, int64_t nowMs) {
  Advance(nowMs);
  // Cost is in the same halves, so a 100-byte resend costs 200.
  const uint64_t cost = bytes * kShareDenominator;
  if (earned_ < cost) return false;
  earned_ -= cost;
  return true;
}

uint64_t RetransmissionBudget::Available(int64_t nowMs) {
  Advance(nowMs);
  return earned_ / kShareDenominator;
}

}  // namespace tavrin::webrtc
