// The engine's external transport: a channel hands every RTP and RTCP packet
// it sends to the Transport registered for it, and received packets come
// back in through an RtpPacketSink (the voice engine's network interface,
// later the video engine's). Shared by voice and video channels.
#pragma once

#include <cstddef>

namespace tavrin::webrtc {

class Transport {
 public:
  virtual ~Transport() = default;
  // Returns the bytes sent, or a negative value on failure. Called on the
  // engine's sending threads.
  virtual int SendPacket(int channel, const void* data, int len) = 0;
  virtual int SendRTCPPacket(int channel, const void* data, int len) = 0;
};

class RtpPacketSink {
 public:
  virtual ~RtpPacketSink() = default;
  virtual int ReceivedRTPPacket(int channel, const void* data, size_t len) = 0;
  virtual int ReceivedRTCPPacket(int channel, const void* data, size_t len) = 0;
};

}  // namespace tavrin::webrtc
