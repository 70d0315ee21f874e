// Fuzzes a video channel's receive path down to the H.264 decoder, single
// threaded (no engine, no process thread): the input is a run of packets,
// each a 2-byte length and its bytes. RTP packets get payload type 96 when
// the first byte's low bit is set, so most reach the depacketizer, the
// jitter buffer, assembly and libavcodec; RTCP packets go to the channel's
// RTCP handling (reports, NACKs against the retransmission history, PLI).
// The channel's timers run between packets.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "engine/rtp_packet.h"
#include "engine/video_channel.h"
#include "sdk/codec/h264_decoder.h"

using namespace tavrin::webrtc;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const bool forcePayloadType = (data[0] & 1) != 0;
  const bool nack = (data[0] & 2) != 0;
  VideoChannel channel(0, false, nullptr);
  H264Decoder decoder(1920 * 1088);
  channel.RegisterExternalDecoder(96, &decoder);
  channel.SetNackStatus(nack);
  channel.StartReceive();
  size_t pos = 1;
  std::vector<uint8_t> packet;
  while (pos + 2 <= size) {
    const size_t len = (size_t{data[pos]} << 8 | data[pos + 1]) % 2048;
    pos += 2;
    if (len > size - pos) break;
    packet.assign(data + pos, data + pos + len);
    pos += len;
    if (IsRtcpPacket(packet.data(), packet.size())) {
      channel.ReceivedRtcpPacket(packet.data(), packet.size());
    } else {
      if (forcePayloadType && packet.size() >= 2)
        packet[1] = static_cast<uint8_t>((packet[1] & 0x80) | 96);
      channel.ReceivedRtpPacket(packet.data(), packet.size());
    }
    channel.Process();
  }
  channel.DeregisterExternalDecoder(96);
  return 0;
}
