// MediaTransport: the engine transport of one direction (voice or video) of
// a call. Every RTP and RTCP packet the engine sends goes to the observer
// (the conductor, which frames it for the peer); the video direction first
// lets its RTCP hook rewrite outgoing RTCP. In loopback the packet comes
// back into the agent's own receive path instead, posted to the worker
// thread so the engine is never re-entered from its sending thread.
// Called on engine sending threads; the hook and loopback target are set
// before the transport is registered and read atomically.
#pragma once

#include <atomic>
#include <cstdint>

#include "engine/rtp_transport.h"
#include "sdk/media/rtcp_time_hook.h"

namespace tavrin {

class MediaAgentObserver;

// Where a looped-back packet goes.
class LoopbackTarget {
 public:
  virtual ~LoopbackTarget() = default;
  virtual void LoopPacket(bool voice, const uint8_t* data, int len) = 0;
};

class MediaTransport : public webrtc::Transport {
 public:
  MediaTransport(MediaAgentObserver* observer, bool isVoice) : observer_(observer), isVoice_(isVoice) {}

  void SetRtcpHook(RtcpTimeHook* hook) { rtcpHook_.store(hook); }
  void SetLoopback(LoopbackTarget* target) { loopback_.store(target); }

  int SendPacket(int channel, const void* data, int len) override;
  int SendRTCPPacket(int channel, const void* data, int len) override;

 private:
  int Send(const uint8_t* data, int len, bool rtcp);

  MediaAgentObserver* const observer_;
  const bool isVoice_;
  std::atomic<RtcpTimeHook*> rtcpHook_{nullptr};
  std::atomic<LoopbackTarget*> loopback_{nullptr};
};

}  // namespace tavrin
