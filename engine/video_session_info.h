// The packets of one received frame, kept in sequence-number order (modulo
// 2^16), with the frame's boundaries: the first packet's and the marker
// packet's numbers (-1 until known). Invariants: at most kMaxPackets
// packets, no two with the same number; complete() is true exactly when
// both boundaries are known, the list starts and ends at them and has no
// hole. The session owns its packets; Reset releases them.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>
#include "engine/video_packet.h"

namespace tavrin::webrtc {

class VCMSessionInfo {
 public:
  static constexpr size_t kMaxPackets = 800;
  enum InsertResult { kInserted = 0, kSizeError = -1, kDuplicate = -2, kOutOfBounds = -3 };

  // `id` tags the log lines.
  int InsertPacket(std::unique_ptr<VCMPacket> packet, int id);
  // The packet `seq` starts the frame (learned after it arrived).
  void MarkFirstPacket(uint16_t seq);
  void Reset();

  bool complete() const { return complete_; }
  bool empty() const { return packets_.empty(); }
  VideoPacketFrameType frameType() const { return frameType_; }
  int firstSeq() const { return firstSeq_; }
  int lastSeq() const { return lastSeq_; }
  uint16_t lowestSeq() const { return packets_.front()->seqNum; }
  uint16_t highestSeq() const { return packets_.back()->seqNum; }
  size_t packetCount() const { return packets_.size(); }
  const std::vector<std::unique_ptr<VCMPacket>>& packets() const { return packets_; }

  // Bytes the picture takes with its start codes.
  size_t AssembledLength() const;
  // Writes the picture with four-byte start codes into `out` (`capacity`
  // bytes); returns the bytes written.
  size_t Assemble(uint8_t* out, size_t capacity, int id) const;
  void PrintFrameInfo(int id) const;

  // a before b in sequence-number order, across the wrap.
  static bool SeqLess(uint16_t a, uint16_t b) { return static_cast<int16_t>(a - b) < 0; }

 private:
  void UpdateCompleteness();

  std::vector<std::unique_ptr<VCMPacket>> packets_;
  VideoPacketFrameType frameType_ = kFrameEmpty;
  int firstSeq_ = -1;
  int lastSeq_ = -1;
  bool complete_ = false;
};

}  // namespace tavrin::webrtc
