// Fuzzes a voice channel's receive path per codec: the first byte picks a
// payload type of the codec table (or one the engine refuses); the rest is
// a run of packets, each a 2-byte length and its bytes, whose payload type
// field is forced to the chosen one so the input reaches that codec's
// decoder. Every packet goes through RTP validation, the jitter buffer and
// decoding; 10-ms blocks are pulled between packets. Packets whose second
// byte says RTCP go to the RTCP path instead.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "engine/rtp_packet.h"
#include "engine/voice_channel.h"

using tavrin::webrtc::IsRtcpPacket;
using tavrin::webrtc::VoiceChannel;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const uint8_t kPayloadTypes[] = {0, 8, 110, 118, 18, 120, 13, 98, 99, 127, 102, 101};
  if (size < 1) return 0;
  const uint8_t payloadType = kPayloadTypes[data[0] % sizeof kPayloadTypes];
  VoiceChannel channel(0);
  channel.SetReceiving(true);
  channel.SetPlaying(true);
  size_t pos = 1;
  int64_t nowMs = 0;
  int16_t block[80];
  while (pos + 2 <= size) {
    const size_t len = (size_t{data[pos]} << 8 | data[pos + 1]) % 2048;
    pos += 2;
    if (len > size - pos) break;
    std::vector<uint8_t> packet(data + pos, data + pos + len);
    pos += len;
    if (IsRtcpPacket(packet.data(), packet.size())) {
      channel.ReceivedRtcp(packet.data(), packet.size());
      continue;
    }
    if (packet.size() >= 2) packet[1] = static_cast<uint8_t>((packet[1] & 0x80) | payloadType);
    channel.ReceivedRtp(packet.data(), packet.size(), nowMs);
    for (int i = 0; i < 2; ++i) channel.GetPlayout(block);
    nowMs += 20;
  }
  for (int i = 0; i < 30; ++i) channel.GetPlayout(block);
  return 0;
}
