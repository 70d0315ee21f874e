// Fuzzes the video receive path on a clock the input moves, single threaded
// (no engine, no process thread). The input is a byte of settings (bit 0:
// RTP packets get payload type 96, so most reach the depacketizer; bit 1:
// NACK; bits 2-3: the round trip) and a run of packets, each a 2-byte field
// and its bytes: the field's low 11 bits are the packet's length, its top 5
// bits how far the clock moves first (k*k*10 ms, up to 9.6 s), so that
// reordering, a slow camera, a pause and a silence long enough for a new
// timeline to be believed all occur. RTP packets go through the receiver:
// depacketizer, jitter buffer with its timelines, assembly and libavcodec;
// after each, the buffer's bounds on frames and on the NACK list must hold.
// RTCP packets go to a channel's RTCP handling (reports, NACKs against the
// retransmission history, PLI). Both run their timers as the clock moves.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "base/fake_clock.h"
#include "engine/rtp_packet.h"
#include "engine/video_channel.h"
#include "engine/video_codec_database.h"
#include "engine/video_receiver.h"
#include "sdk/codec/h264_decoder.h"

using namespace tavrin::webrtc;

namespace {

class PictureSink : public DecodedImageCallback {
 public:
  int32_t Decoded(I420VideoFrame&) override { return 0; }
};

void CheckBounds(VideoReceiver& receiver, int64_t nowMs, int64_t rttMs) {
  const VCMJitterBuffer& buffer = receiver.jitterBuffer();
  if (buffer.FrameCount() > VCMJitterBuffer::kMaxFrames) std::abort();
  if (buffer.NackListSize() > VCMJitterBuffer::kMaxNackListSize) std::abort();
  if (receiver.NackList(nowMs, rttMs).size() > VCMJitterBuffer::kMaxNackListSize) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const bool forcePayloadType = (data[0] & 1) != 0;
  const bool nack = (data[0] & 2) != 0;
  static constexpr int64_t kRttMs[] = {-1, 10, 100, 500};
  const int64_t rttMs = kRttMs[(data[0] >> 2) & 3];
  tavrin::rtc::ScopedFakeClock clock;
  VideoChannel channel(0, false, nullptr);
  channel.StartReceive();
  H264Decoder decoder(1920 * 1088);
  VideoCodec settings;
  VCMCodecDataBase::Codec(kVideoCodecH264, &settings);
  if (decoder.InitDecode(&settings, 1) != 0) return 0;
  PictureSink sink;
  decoder.RegisterDecodeCompleteCallback(&sink);
  VideoReceiver receiver(1);
  receiver.SetDecoder(VCMCodecDataBase::kH264PayloadType, &decoder);
  receiver.SetNackMode(nack);
  size_t pos = 1;
  std::vector<uint8_t> packet;
  while (pos + 2 <= size) {
    const unsigned field = unsigned{data[pos]} << 8 | data[pos + 1];
    const size_t len = field % 2048;
    const int64_t step = field >> 11;
    pos += 2;
    if (len > size - pos) break;
    packet.assign(data + pos, data + pos + len);
    pos += len;
    clock.AdvanceMs(step * step * 10);
    const int64_t nowMs = tavrin::rtc::TimeMillis();
    receiver.Process(nowMs, rttMs);
    channel.Process();
    if (IsRtcpPacket(packet.data(), packet.size())) {
      channel.ReceivedRtcpPacket(packet.data(), packet.size());
      continue;
    }
    if (forcePayloadType && packet.size() >= 2)
      packet[1] = static_cast<uint8_t>((packet[1] & 0x80) | VCMCodecDataBase::kH264PayloadType);
    receiver.IncomingPacket(packet.data(), packet.size(), nowMs, rttMs);
    receiver.TakeKeyFrameRequest();
    CheckBounds(receiver, nowMs, rttMs);
  }
  return 0;
}
