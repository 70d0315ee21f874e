// What a receive channel got before the first picture it decoded: how many
// pictures (distinct RTP time stamps older than that picture) arrived and
// were passed over, and how far that picture came after the first one
// received, in the sender's clock. A stream that opens on a key picture has
// 0 of both; one that opens on pictures predicted from a key picture the
// receiver never saw has each of them passed over until a key picture
// comes. Both are read from RTP time stamps only, so neither depends on when
// packets arrived or how fast the receiver ran. Not thread-safe: the
// receiver's owner serialises it.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

namespace tavrin::webrtc {

class FirstPictureRecord {
 public:
  // Distinct time stamps remembered before the first decoded picture; any
  // further ones count as passed over.
  static constexpr size_t kMaxTracked = 256;
  // RTP clock of H.264 video.
  static constexpr int64_t kRtpTicksPerMs = 90;

  // A packet with media of the picture stamped `rtpTimestamp`.
  void OnPacket(uint32_t rtpTimestamp);
  // Another sender took the stream over: its time stamps run on a clock of
  // their own, and every picture of the one before was passed over.
  void OnNewSender();
  // A picture was decoded; only the first one settles the record.
  void OnDecoded(uint32_t rtpTimestamp);

  bool decoded() const { return decoded_; }
  // Pictures received before the first decoded one and never decoded.
  uint64_t passedOver() const { return passedOver_; }
  // Sender's clock from the first picture received to the first decoded;
  // -1 before a picture was decoded.
  int64_t waitMs() const { return waitMs_; }

 private:
  bool decoded_ = false;
  bool haveFirst_ = false;
  uint32_t first_ = 0;
  std::vector<uint32_t> seen_;  // distinct time stamps before the first decode
  uint32_t lastUntracked_ = 0;
  bool haveUntracked_ = false;
  uint64_t passedOver_ = 0;  // also holds what earlier senders and overflow passed over
  int64_t waitMs_ = -1;
};

}  // namespace tavrin::webrtc
