// RetransmissionBudget: how many bytes a sender may resend for NACKs. Every
// byte sent for the first time earns kShare of a byte of resend allowance,
// and the allowance never exceeds kShare of what was sent in the last
// kWindowMs, so resends stay within that share of the media rate however
// often a receiver asks: a burst up to the window's share after a quiet
// spell, then the share of what is sent. Times are the 64-bit millisecond
// clock. Not locked: the channel's lock guards it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace tavrin::webrtc {

class RetransmissionBudget {
 public:
  // Resends may take half the media rate.
  static constexpr uint64_t kShareNumerator = 1;
  static constexpr uint64_t kShareDenominator = 2;
  static constexpr int64_t kWindowMs = 1000;

  // `bytes` of media sent for the first time.
  void OnMediaSent(size_t bytes, int64_t nowMs);
  // Takes `bytes` from the allowance for one resend; false, and nothing
  // taken, when the allowance is short of them.
  bool TrySpend(size_t bytes, int64_t nowMs);
  // The allowance now, in bytes.
  uint64_t Available(int64_t nowMs);

 private:
  static constexpr int64_t kBinMs = 100;
  static constexpr size_t kBins = static_cast<size_t>(kWindowMs / kBinMs);

  // Empties the bins that fell out of the window and caps the allowance.
  void Advance(int64_t nowMs);

  std::array<uint64_t, kBins> binBytes_{};  // media bytes per bin, a ring
  int64_t currentBin_ = -1;                 // index (time / kBinMs) of the newest bin
  uint64_t windowBytes_ = 0;                // the bins' sum
  uint64_t earned_ = 0;                     // allowance times kShareDenominator
};

}  // namespace tavrin::webrtc
