#include "engine/first_picture_record.h"

#include <algorithm>

namespace tavrin::webrtc {
namespace {

// Whether `a` is older than `b` on a wrapping 32-bit RTP clock.
bool Older(uint32_t a, uint32_t b) { return static_cast<int32_t>(a - b) < 0; }

}  // namespace

void FirstPictureRecord::OnPacket(uint32_t rtpTimestamp) {
  if (decoded_) return;
  if (!haveFirst_) {
    haveFirst_ = true;
    first_ = rtpTimestamp;
  }
  if (std::find(seen_.begin(), seen_.end(), rtpTimestamp) != seen_.end()) return;
  if (seen_.size() < kMaxTracked) {
    seen_.push_back(rtpTimestamp);
    return;
  }
  // Past the bound, a picture is told from the one before by its stamp alone.
  if (haveUntracked_ && lastUntracked_ == rtpTimestamp) return;
  haveUntracked_ = true;
  lastUntracked_ = rtpTimestamp;
  ++passedOver_;
}

void FirstPictureRecord::OnNewSender() {
  if (decoded_) return;
  passedOver_ += seen_.size();
  seen_.clear();
  haveFirst_ = false;
  haveUntracked_ = false;
}

void FirstPictureRecord::OnDecoded(uint32_t rtpTimestamp) {
  if (decoded_) return;
  decoded_ = true;
  passedOver_ += static_cast<uint64_t>(
      std::count_if(seen_.begin(), seen_.end(), [&](uint32_t seen) { return Older(seen, rtpTimestamp); }));
  const uint32_t first = haveFirst_ ? first_ : rtpTimestamp;
  waitMs_ = Older(first, rtpTimestamp) ? static_cast<int64_t>(rtpTimestamp - first) / kRtpTicksPerMs : 0;
  seen_.clear();
  seen_.shrink_to_fit();
}

}  // namespace tavrin::webrtc
