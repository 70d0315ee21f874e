/*
 * Keeps one frame's packets sorted by sequence number as they arrive, tracks the numbers of the
 * first packet and the marker packet, and recomputes completeness after every change. InsertPacket
 * and MarkFirstPacket both end in UpdateCompleteness, and Reset clears it, so complete_ always
 * matches the current list. Assemble copies the sorted payloads into one buffer, and
 * AssembledLength gives the size that buffer needs.
 */
#include "engine/video_session_info.h"

#include <cstring>
#include <string>
#include "base/log_sampler.h"
#include "engine/trace.h"

namespace tavrin::webrtc {
namespace {

// Formats the sequence numbers in list order, each followed by a space, e.g. "10 11 13 ".
std::string SeqNumberList(const std::vector<std::unique_ptr<VCMPacket>>& packets) {
  std::string list;
  for (const auto& p : packets) list += std::to_string(p->seqNum) + " ";
  return list;
}

}  // namespace

int VCMSessionInfo::InsertPacket(std::unique_ptr<VCMPacket> packet, int id) {
  if (packets_.size() >= kMaxPackets) {
    // Being function-local and static, this sampler is shared by every session.
    static LogSampler fullLog;  // every further packet of a full frame
    ENGINE_TRACE_SAMPLED(fullLog, kTraceError, kTraceVideoCoding, id, "Max number of packets per frame has been reached.");
    return kSizeError;
  }
  // Position from the end: packets mostly arrive in order.
  size_t pos = packets_.size();
  // Walks back past every packet that is not before the new one; e.g. with 10 11 13 stored and 12
  // arriving, it stops at pos 2, just after 11. SeqLess compares modulo 2^16, so 65535 sorts
  // before 0.
  while (pos > 0 && !SeqLess(packets_[pos - 1]->seqNum, packet->seqNum)) {
    if (packets_[pos - 1]->seqNum == packet->seqNum) return kDuplicate;
    --pos;
  }
  const bool appended = pos == packets_.size();
  // The most recently inserted packet with a non-empty type sets the frame type.
  if (packet->frameType != kFrameEmpty) frameType_ = packet->frameType;
  // Boundaries only move outward: an earlier first-packet number or a later marker number replaces
  // the stored one.
  if (packet->isFirstPacket &&
      (firstSeq_ < 0 || SeqLess(packet->seqNum, static_cast<uint16_t>(firstSeq_))))
    firstSeq_ = packet->seqNum;
  if (packet->markerBit &&
      (lastSeq_ < 0 || SeqLess(static_cast<uint16_t>(lastSeq_), packet->seqNum)))
    lastSeq_ = packet->seqNum;
  packets_.insert(packets_.begin() + static_cast<std::ptrdiff_t>(pos), std::move(packet));
  UpdateCompleteness();
  // Only packets placed before the end, that is, arrivals out of order, are logged.
  if (!appended) PrintFrameInfo(id);
  return kInserted;
}

void VCMSessionInfo::MarkFirstPacket(uint16_t seq) {
  for (auto& p : packets_) {
    if (p->seqNum != seq) continue;
    p->isFirstPacket = true;
    if (firstSeq_ < 0 || SeqLess(seq, static_cast<uint16_t>(firstSeq_))) firstSeq_ = seq;
    UpdateCompleteness();
    return;
  }
}

void VCMSessionInfo::Reset() {
  packets_.clear();
  frameType_ = kFrameEmpty;
  firstSeq_ = -1;
  lastSeq_ = -1;
  complete_ = false;
}

// The uint16_t cast lets 65535 be followed by 0 without counting as a hole.
void VCMSessionInfo::UpdateCompleteness() {
  complete_ = false;
  if (firstSeq_ < 0 || lastSeq_ < 0 || packets_.empty()) return;
  if (packets_.front()->seqNum != firstSeq_ || packets_.back()->seqNum != lastSeq_) return;
  for (size_t i = 1; i < packets_.size(); ++i) {
    if (static_cast<uint16_t>(packets_[i - 1]->seqNum + 1) != packets_[i]->seqNum) return;
  }
  complete_ = true;
}

size_t VCMSessionInfo::AssembledLength() const {
  size_t length = 0;
  for (const auto& p : packets_) length += p->sizeBytes + (p->insertStartCode ? 4 : 0);
  return length;
}

// Stops at the first packet that does not fit and writes none after it, so the result can be
// shorter than AssembledLength when capacity is too small. offset never exceeds capacity, so the
// subtraction cannot wrap.
size_t VCMSessionInfo::Assemble(uint8_t* out, size_t capacity, int id) const {
  static constexpr uint8_t kStartCode[] = {0, 0, 0, 1};
  size_t offset = 0;
  for (const auto& p : packets_) {
    const size_t need = p->sizeBytes + (p->insertStartCode ? 4 : 0);
    if (need > capacity - offset) {
      ENGINE_TRACE(kTraceError, kTraceVideoCoding, id, "offset = %zu, _length = %zu, seq = %u",
                   offset, capacity, p->seqNum);
      break;
    }
    if (p->insertStartCode) {
      std::memcpy(out + offset, kStartCode, 4);
      offset += 4;
    }
    if (p->sizeBytes > 0) std::memcpy(out + offset, p->data, p->sizeBytes);
    offset += p->sizeBytes;
  }
  return offset;
}

// Called on every packet that arrives out of order, which a sender can make
// every packet; the list of the frame's packets is built only for a line
// that is written.
void VCMSessionInfo::PrintFrameInfo(int id) const {
  static LogSampler frameInfoLog;
  ENGINE_TRACE_SAMPLED(frameInfoLog, kTraceWarning, kTraceVideoCoding, id,
                       "webrtc::VCMSessionInfo::PrintFrameInfo: first-last seq =  %d-%d, packets = %s", firstSeq_,
                       lastSeq_, SeqNumberList(packets_).c_str());
}

}  // namespace tavrin::webrtc
