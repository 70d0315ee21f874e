// A transport that hands every packet a channel sends straight back into a
// packet sink: the same channel's receive path (the engine loopback), or a
// fixed target channel. No copy is kept; the sink copies what it keeps.
#pragma once

#include "engine/rtp_transport.h"

namespace tavrin::webrtc {

class LoopbackTransport : public Transport {
 public:
  // `targetChannel` < 0 returns each packet to the channel that sent it.
  explicit LoopbackTransport(RtpPacketSink* sink, int targetChannel = -1)
      : sink_(sink), targetChannel_(targetChannel) {}

  int SendPacket(int channel, const void* data, int len) override {
    if (len < 0) return -1;
    sink_->ReceivedRTPPacket(Target(channel), data, static_cast<size_t>(len));
    return len;
  }
  int SendRTCPPacket(int channel, const void* data, int len) override {
    if (len < 0) return -1;
    sink_->ReceivedRTCPPacket(Target(channel), data, static_cast<size_t>(len));
    return len;
  }

 private:
  int Target(int channel) const { return targetChannel_ < 0 ? channel : targetChannel_; }
  RtpPacketSink* const sink_;
  const int targetChannel_;
};

}  // namespace tavrin::webrtc
