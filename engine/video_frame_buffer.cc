/*
 * VCMFrameBuffer collects one frame's packets in its session as they arrive. Once the jitter
 * buffer picks the frame for decoding, PrepareForDecode copies the assembled picture into the
 * frame's own reusable byte buffer.
 */
#include "engine/video_frame_buffer.h"

#include "base/log_sampler.h"
#include "engine/trace.h"

namespace tavrin::webrtc {

int VCMFrameBuffer::InsertPacket(std::unique_ptr<VCMPacket> packet, int64_t nowMs, int id) {
  // The NTP time comes from whichever packet reaches an empty session first, even if a later one
  // is inserted ahead of it.
  if (session_.empty()) ntpTimeMs_ = packet->ntpTimeMs;
  const bool retransmitted = packet->retransmitted;
  const int result = session_.InsertPacket(std::move(packet), id);
  if (result == VCMSessionInfo::kInserted) {
    latestPacketMs_ = nowMs;
    if (retransmitted) ++retransmitted_;
  }
  return result;
}

void VCMFrameBuffer::PrepareForDecode(bool continuous, int id) {
  missingFrame_ = !continuous;
  const size_t length = session_.AssembledLength();
  static LogSampler bigImageLog;  // strays can make every frame a big one
  if (length > kBigImageBytes)
    ENGINE_TRACE_SAMPLED(bigImageLog, kTraceWarning, kTraceVideoCoding, id,
                         "webrtc::VCMFrameBuffer::PrepareForDecode: BIG IMAGE! _length = %zu", length);
  // The buffer only grows, so a frame that is reused keeps its largest allocation.
  if (buffer_.size() < length) buffer_.resize(length);
  length_ = session_.Assemble(buffer_.data(), length, id);
}

}  // namespace tavrin::webrtc
