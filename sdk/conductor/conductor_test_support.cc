/*
 * Test doubles for the conductor tests: a media agent that records the media contexts it accepts,
 * an observer that records events, message ids and the last relay list under one mutex, and
 * settings that run the conductor with that agent and with NTP and UPnP off. Events and messages
 * notify the condition variable, so WaitFor and WaitEvent block until a predicate over the
 * recorded state holds or the timeout passes.
 */
#include "sdk/conductor/conductor_test_support.h"

#include <msgpack.hpp>

#include <chrono>

#include "sdk/msg/msg_header.h"
#include "sdk/msg/signal_answers.h"

namespace tavrin::testing {

int CountingMediaAgent::CreateMediaContext(const MediaContext& context, bool) {
  // With refuse set it returns -1 and records nothing, so a test can make context creation fail.
  if (refuse.load()) return -1;
  std::lock_guard<std::mutex> l(mu_);
  contexts_.push_back(context);
  return 0;
}

std::vector<MediaContext> CountingMediaAgent::Contexts() {
  std::lock_guard<std::mutex> l(mu_);
  return contexts_;
}

void RecordingObserver::OnEvent(void* ctx, int event, std::unique_ptr<std::string> data) {
  if (ctx != expectedContext) wrongContext = true;
  // A null payload is kept as empty text with its presence flag false, so a test can tell null
  // from an empty string.
  const std::string text = data ? *data : std::string();
  std::function<void(int, const std::string&)> hook;
  {
    std::lock_guard<std::mutex> l(mu_);
    events_.push_back({event, data != nullptr, text});
    hook = hook_;
    changed_.notify_all();
  }
  // The hook is copied under the lock and called after its release, so a hook that reads the
  // observer again does not deadlock on mu_.
  if (hook) hook(event, text);
}

void RecordingObserver::SetHook(std::function<void(int, const std::string&)> hook) {
  std::lock_guard<std::mutex> l(mu_);
  hook_ = std::move(hook);
}

void RecordingObserver::OnMessage(void* ctx, const msgpack::object& message) {
  if (ctx != expectedContext) wrongContext = true;
  const MsgHeader header = UnpackMsgHeader(message);
  std::lock_guard<std::mutex> l(mu_);
  messageIds_.push_back(header.msgId);
  // Only relay server messages keep their lists, and each replaces the lists before it.
  if (header.msgId == kMsgRelayServers) {
    const MsgRelayServers r = UnpackRelayServers(message);
    relayAddresses_ = r.addresses;
    relayPorts_ = r.ports;
  }
  changed_.notify_all();
}

void RecordingObserver::OnNotifyRtcp(void*, RtcpStats stats) {
  std::lock_guard<std::mutex> l(mu_);
  rtcp_.push_back(stats);
}

std::vector<RtcpStats> RecordingObserver::Rtcp() {
  std::lock_guard<std::mutex> l(mu_);
  return rtcp_;
}

bool RecordingObserver::WaitFor(const std::function<bool()>& done, int ms) {
  std::unique_lock<std::mutex> l(mu_);
  return changed_.wait_for(l, std::chrono::milliseconds(ms), done);
}

// The caller holds mu_. An empty prefix matches every event of that id; last ends with the data of
// the latest match.
size_t RecordingObserver::CountLocked(int event, const std::string& prefix, std::string* last) {
  size_t n = 0;
  for (const RecordedEvent& e : events_) {
    if (e.event == event && e.data.compare(0, prefix.size(), prefix) == 0) {
      ++n;
      if (last) *last = e.data;
    }
  }
  return n;
}

bool RecordingObserver::WaitEvent(int event, const std::string& prefix, std::string* data, int ms, size_t n) {
  std::unique_lock<std::mutex> l(mu_);
  // The predicate is checked again on every notify, so this waits for at least n matches and
  // returns false on timeout.
  return changed_.wait_for(l, std::chrono::milliseconds(ms),
                           [&] { return CountLocked(event, prefix, data) >= n; });
}

size_t RecordingObserver::Count(int event, const std::string& prefix) {
  std::lock_guard<std::mutex> l(mu_);
  return CountLocked(event, prefix, nullptr);
}

std::vector<RecordedEvent> RecordingObserver::Events() {
  std::lock_guard<std::mutex> l(mu_);
  return events_;
}

std::vector<int> RecordingObserver::MessageIds() {
  std::lock_guard<std::mutex> l(mu_);
  return messageIds_;
}

void RecordingObserver::RelayList(std::vector<std::string>* addresses, std::vector<uint16_t>* ports) {
  std::lock_guard<std::mutex> l(mu_);
  *addresses = relayAddresses_;
  *ports = relayPorts_;
}

ConductorSettings LoopbackSettings(CountingMediaAgent** agent) {
  ConductorSettings s;
  s.ntp = false;
  s.upnp = false;
  s.media.soundDevice = "null";
  // The agent pointer is captured by value and written only when the conductor calls the factory,
  // so the caller's pointer stays unset until then; the conductor owns the agent.
  s.mediaFactory = [agent](MediaAgentObserver* observer, rtc::Thread*) {
    auto a = std::make_unique<CountingMediaAgent>(observer);
    *agent = a.get();
    return std::unique_ptr<MediaAgent>(std::move(a));
  };
  return s;
}

}  // namespace tavrin::testing
