// MediaDatagramLink: carries one media agent's packets to another process
// over UDP on 127.0.0.1, framed as the peer connection frames media: a
// 4-byte header (channel big-endian, media type 0 voice / 1 video, a zero
// byte) before each RTP or RTCP packet, 2047 bytes at most. It is the
// agent's observer on the sending side; received datagrams are handed to
// the agent on its worker thread. Counters and observer events are atomics
// read by the test; the receiving thread ends with Stop.
#pragma once

#include <atomic>
#include <cstdint>
#include <thread>

#include "base/message_handler.h"
#include "sdk/media/media_agent.h"

namespace tavrin::testing {

class MediaDatagramLink : public MediaAgentObserver, public rtc::MessageHandler {
 public:
  static constexpr size_t kMaxDatagram = 2047;
  static constexpr size_t kHeader = 4;

  MediaDatagramLink(rtc::Thread* worker, uint16_t channel);
  ~MediaDatagramLink() override;

  bool ok() const { return fd_ >= 0; }
  uint16_t port() const { return port_; }
  void SetPeerPort(uint16_t port) { peerPort_.store(port); }
  // Set and cleared on the worker thread; received packets go to it.
  void SetAgent(MediaAgent* agent) { agent_.store(agent); }
  void Stop();

  // MediaAgentObserver
  void OnNotifyResolution(const std::string& peerId, int width, int height) override;
  void OnOutgoingFrameRate(uint32_t frameRate, uint32_t bitRate) override;
  void OnNotifyRtcp(uint32_t frameRate, uint32_t bitRate) override;
  int SendAudioPacket(const uint8_t* data, int len, bool rtcp) override;
  int SendVideoPacket(const uint8_t* data, int len, bool rtcp) override;
  void OnReserved(uint8_t) override {}
  void OnNoPictureAlarm() override {}
  void OnMDAlarm(float) override {}
  bool SendMsg(const std::string&) override { return false; }

  void OnMessage(rtc::Message* msg) override;

  std::atomic<int64_t> audioIn{0}, videoIn{0}, rtcpIn{0}, audioOut{0}, videoOut{0}, malformed{0};
  std::atomic<int64_t> incomingRates{0}, outgoingRates{0};
  std::atomic<int> width{0}, height{0};

 private:
  int Send(uint8_t mediaType, const uint8_t* data, int len);
  void Receive();

  rtc::Thread* const worker_;
  const uint16_t channel_;
  int fd_ = -1;
  uint16_t port_ = 0;
  std::atomic<uint16_t> peerPort_{0};
  std::atomic<MediaAgent*> agent_{nullptr};
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

}  // namespace tavrin::testing
