// A sequence of received video packets, each led by a length byte and a
// time step byte, through classification, the length checks and the stream
// map. Checks that nothing reads past a packet, that the number of
// receive-only channels stays bounded and that the main stream keeps the
// main channel.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "sdk/media/media_packet.h"
#include "sdk/media/video_stream_map.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using tavrin::VideoStreamMap;
  constexpr int kMain = 3;
  VideoStreamMap map;
  int next = 10;
  int64_t now = 0;
  size_t pos = 0;
  while (pos + 2 <= size) {
    const size_t len = data[pos];
    now += data[pos + 1] * 50;
    pos += 2;
    if (pos + len > size) break;
    // A copy of exactly the packet, so reading past it is caught.
    std::vector<uint8_t> packet(data + pos, data + pos + len);
    pos += len;
    const auto n = static_cast<uint32_t>(packet.size());
    const bool rtcp = tavrin::IsRtcpPacket(packet.data(), n);
    if (!tavrin::MediaPacketLengthOk(rtcp, n)) continue;
    const tavrin::VideoStreamPacket p = tavrin::ReadVideoStreamPacket(packet.data(), n, rtcp);
    const uint32_t stream = p.streamId;
    VideoStreamMap::ChannelOps ops;
    ops.create = [&] { return (next % 7 == 0) ? -1 : next++; };
    ops.release = [](int) {};
    const VideoStreamMap::Routed routed = map.Route(p, "peer", kMain, now, ops);
    const int channel = routed.channel;
    if (channel < 0 && !routed.earlier.empty()) std::abort();
    if (channel >= 0 && map.mainStreamId() == stream && channel != kMain) std::abort();
    if (map.ReceiveOnlyChannels(kMain).size() > VideoStreamMap::kMaxReceiveOnlyStreams) std::abort();
  }
  return 0;
}
