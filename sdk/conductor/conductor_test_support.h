// Test doubles for the conductor: a media agent that counts what the
// conductor hands it and lets a test send packets as the engine would, and
// an observer that records every event and server message.
#pragma once

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "sdk/conductor/conductor.h"
#include "sdk/media/media_agent.h"

namespace tavrin::testing {

class CountingMediaAgent : public NullMediaAgent {
 public:
  explicit CountingMediaAgent(MediaAgentObserver* observer) : observer_(observer) {}

  int CreateMediaContext(const MediaContext& context, bool rtcp) override;
  void ReleaseMediaContext() override { ++released; }
  void StartMediaSendAndRecv() override { ++started; }
  void OnAudioPacket(PeerConnection*, const uint8_t*, uint32_t) override { ++audioIn; }
  void OnVideoPacket(PeerConnection*, const uint8_t*, uint32_t) override { ++videoIn; }

  // As the engine's transport: one packet towards the call's peer.
  int SendAudio(const std::string& packet) {
    return observer_->SendAudioPacket(reinterpret_cast<const uint8_t*>(packet.data()),
                                      static_cast<int>(packet.size()), false);
  }
  int SendVideo(const std::string& packet) {
    return observer_->SendVideoPacket(reinterpret_cast<const uint8_t*>(packet.data()),
                                      static_cast<int>(packet.size()), false);
  }
  std::vector<MediaContext> Contexts();
  int GetReceivedBytes(uint32_t* out) override {
    *out = 1234;
    return 0;
  }
  uint32_t GetRemoteNtpTime() override { return 1700000000; }
  // As the engine's RTCP report of the running call.
  void Rtcp(uint32_t frameRate, uint32_t bitRate) { observer_->OnNotifyRtcp(frameRate, bitRate); }

  std::atomic<int> released{0};
  std::atomic<int> started{0};
  std::atomic<int> audioIn{0};
  std::atomic<int> videoIn{0};
  std::atomic<bool> refuse{false};

 private:
  MediaAgentObserver* observer_;
  std::mutex mu_;  // guards contexts_
  std::vector<MediaContext> contexts_;
};

struct RecordedEvent {
  int event;
  bool hasData;
  std::string data;
};

class RecordingObserver : public ConductorObserver {
 public:
  void OnEvent(void* context, int event, std::unique_ptr<std::string> data) override;
  void OnNotifyRtcp(void*, RtcpStats stats) override;
  void OnMessage(void* context, const msgpack::object& message) override;

  // Waits up to `ms` for `done` (checked under the record lock).
  bool WaitFor(const std::function<bool()>& done, int ms = 10000);
  // Waits for the `n`-th event `event` whose data starts with `prefix`.
  bool WaitEvent(int event, const std::string& prefix, std::string* data = nullptr, int ms = 10000, size_t n = 1);
  size_t Count(int event, const std::string& prefix = "");
  std::vector<RecordedEvent> Events();
  std::vector<int> MessageIds();
  std::vector<RtcpStats> Rtcp();
  // Runs `hook` (outside the record lock) for every later event, as an
  // entry object reacting at once would; null stops it.
  void SetHook(std::function<void(int event, const std::string& data)> hook);
  void RelayList(std::vector<std::string>* addresses, std::vector<uint16_t>* ports);
  // The same, inside a WaitFor predicate (the lock is held there).
  void RelayListUnlocked(std::vector<std::string>* addresses, std::vector<uint16_t>* ports) {
    *addresses = relayAddresses_;
    *ports = relayPorts_;
  }
  void* context = nullptr;  // last context seen
  std::atomic<bool> wrongContext{false};
  void* expectedContext = nullptr;

 private:
  size_t CountLocked(int event, const std::string& prefix, std::string* last);
  std::mutex mu_;  // guards the records
  std::condition_variable changed_;
  std::vector<RecordedEvent> events_;
  std::vector<int> messageIds_;
  std::vector<RtcpStats> rtcp_;
  std::function<void(int, const std::string&)> hook_;
  std::vector<std::string> relayAddresses_;
  std::vector<uint16_t> relayPorts_;
};

// Settings that keep everything on this machine, with a counting agent
// reported through `agent`.
ConductorSettings LoopbackSettings(CountingMediaAgent** agent);

}  // namespace tavrin::testing
