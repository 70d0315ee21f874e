// The engine transport of a call's voice or video (see media_transport.h).
#include "sdk/media/media_transport.h"

#include <vector>

#include "sdk/media/media_agent.h"

namespace tavrin {

int MediaTransport::Send(const uint8_t* data, int len, bool rtcp) {
  if (observer_ == nullptr) return len;
  if (LoopbackTarget* target = loopback_.load(); target != nullptr) {
    target->LoopPacket(isVoice_, data, len);
    return len;
  }
  return isVoice_ ? observer_->SendAudioPacket(data, len, rtcp) : observer_->SendVideoPacket(data, len, rtcp);
}

int MediaTransport::SendPacket(int /*channel*/, const void* data, int len) {
  if (data == nullptr || len < 0) return -1;
  return Send(static_cast<const uint8_t*>(data), len, false);
}

int MediaTransport::SendRTCPPacket(int channel, const void* data, int len) {
  if (data == nullptr || len < 0) return -1;
  RtcpTimeHook* hook = isVoice_ ? nullptr : rtcpHook_.load();
  if (hook == nullptr) return Send(static_cast<const uint8_t*>(data), len, true);
  // The engine's buffer is const: the hook rewrites a copy.
  std::vector<uint8_t> packet(static_cast<const uint8_t*>(data), static_cast<const uint8_t*>(data) + len);
  hook->OnRtcpPacket(channel, packet.data(), len);
  return Send(packet.data(), len, true);
}

}  // namespace tavrin
