// Sees every outgoing RTCP packet of the call's video before it is sent:
// the camera role puts its playback position into sender reports.
#pragma once

#include <cstdint>

namespace tavrin {

class RtcpTimeHook {
 public:
  virtual ~RtcpTimeHook() = default;
  // May rewrite `data` in place; its length stays.
  virtual void OnRtcpPacket(int channel, uint8_t* data, int len) = 0;
};

}  // namespace tavrin
