/*
 * Implements every video engine sub-interface on one VideoEngineImpl object. The object owns
 * channels and capturers in id-keyed maps, a render module and a process thread. Each GetInterface
 * returns that same object after counting a reference for the interface asked for, and Delete
 * refuses while any count is above zero. Calls look up their channel or capturer under lock_, keep
 * the shared_ptr, release the lock and then call into it, so a concurrent delete cannot free the
 * object mid-call. Init must come before channels can be created; it starts the process thread,
 * which polls every channel.
 */
#include "engine/video_engine_impl.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>
#include "base/clock.h"
#include "engine/capture_v4l2.h"
#include "engine/trace.h"
#include "engine/video_codec_database.h"

namespace tavrin::webrtc {

namespace {

// The test pattern is capture device 0; cameras follow from 1.
constexpr char kTestPatternName[] = "Test pattern";
constexpr char kTestPatternId[] = "tavrin-test-pattern";

// Every sub-interface is this same VideoEngineImpl, so the cast back is valid and only the count
// for `which` differs. A null engine returns null and counts nothing.
template <class I>
I* Fetch(VideoEngine* engine, VideoInterfaceId which) {
  if (engine == nullptr) return nullptr;
  auto* impl = static_cast<VideoEngineImpl*>(engine);
  impl->AddRef(which);
  return impl;
}

}  // namespace

// The new engine still needs Init before CreateChannel succeeds.
VideoEngine* VideoEngine::Create() { return new VideoEngineImpl(); }

// On success the caller's pointer is cleared, so it cannot be used after the delete.
bool VideoEngine::Delete(VideoEngine*& engine) {
  if (engine == nullptr) return false;
  auto* impl = static_cast<VideoEngineImpl*>(engine);
  if (impl->AnyInterfaceHeld()) {
    ENGINE_TRACE(kTraceError, kTraceVideo, -1, "VideoEngine::Delete: sub-interfaces still held");
    return false;
  }
  delete impl;
  engine = nullptr;
  return true;
}

ViEBase* ViEBase::GetInterface(VideoEngine* e) { return Fetch<ViEBase>(e, kViEBaseId); }
ViECodec* ViECodec::GetInterface(VideoEngine* e) { return Fetch<ViECodec>(e, kViECodecId); }
ViENetwork* ViENetwork::GetInterface(VideoEngine* e) { return Fetch<ViENetwork>(e, kViENetworkId); }
ViERTP_RTCP* ViERTP_RTCP::GetInterface(VideoEngine* e) { return Fetch<ViERTP_RTCP>(e, kViERtpId); }
ViERender* ViERender::GetInterface(VideoEngine* e) { return Fetch<ViERender>(e, kViERenderId); }
ViECapture* ViECapture::GetInterface(VideoEngine* e) { return Fetch<ViECapture>(e, kViECaptureId); }
ViEExternalCodec* ViEExternalCodec::GetInterface(VideoEngine* e) {
  return Fetch<ViEExternalCodec>(e, kViEExternalCodecId);
}
ViEImageProcess* ViEImageProcess::GetInterface(VideoEngine* e) {
  return Fetch<ViEImageProcess>(e, kViEImageProcessId);
}

VideoEngineImpl::VideoEngineImpl() = default;

// Stops the process thread first so ProcessChannels no longer runs, then moves both maps out under
// the lock. Capturers are stopped before channels shut down, so none is still feeding a channel as
// it closes. Both steps run without holding lock_.
VideoEngineImpl::~VideoEngineImpl() {
  process_.Stop();
  std::map<int, std::shared_ptr<VideoCapturer>> capturers;
  std::map<int, std::shared_ptr<VideoChannel>> channels;
  {
    std::lock_guard<std::mutex> guard(lock_);
    capturers.swap(capturers_);
    channels.swap(channels_);
  }
  for (auto& [id, capturer] : capturers) capturer->StopCapture();
  capturers.clear();
  for (auto& [id, channel] : channels) channel->Shutdown();
}

bool VideoEngineImpl::AnyInterfaceHeld() const {
  for (const auto& r : refs_)
    if (r.load() > 0) return true;
  return false;
}

// Decrements with a compare-exchange loop that never goes below zero; on failure
// compare_exchange_weak reloads `expected`, and the loop retries with the current value. A count
// of 2 returns 1. A Release with no reference held returns -1 and leaves the count at 0.
int VideoEngineImpl::ReleaseVideoInterface(VideoInterfaceId which) {
  int expected = refs_[which].load();
  while (expected > 0 && !refs_[which].compare_exchange_weak(expected, expected - 1)) {
  }
  if (expected <= 0) return -1;
  return expected - 1;
}

// Writes lastError_ from a const method, so that member is mutable. Returning -1 lets callers
// write `return Fail(code)`.
int VideoEngineImpl::Fail(int error) const {
  lastError_ = error;
  return -1;
}

// Returns a copy of the shared_ptr, which keeps the channel alive after the lock is released even
// if DeleteChannel erases it meanwhile. A miss records the caller's error code: RTP/RTCP calls
// pass kErrorRtpInvalidChannel and the rest kErrorChannelNotValid.
std::shared_ptr<VideoChannel> VideoEngineImpl::Channel(int videoChannel, int error) const {
  std::lock_guard<std::mutex> guard(lock_);
  auto it = channels_.find(videoChannel);
  if (it == channels_.end()) {
    lastError_ = error;
    return nullptr;
  }
  return it->second;
}

// Same pattern as Channel, but a miss always records kErrorCaptureDeviceDoesNotExist.
std::shared_ptr<VideoCapturer> VideoEngineImpl::Capturer(int captureId) const {
  std::lock_guard<std::mutex> guard(lock_);
  auto it = capturers_.find(captureId);
  if (it == capturers_.end()) {
    lastError_ = kErrorCaptureDeviceDoesNotExist;
    return nullptr;
  }
  return it->second;
}

// ViEBase

int VideoEngineImpl::Init() {
  std::lock_guard<std::mutex> guard(lock_);
  // A second Init returns 0 without starting the process thread again.
  if (initialized_) return 0;
  initialized_ = true;
  // The process thread runs ProcessChannels; its time argument is not used.
  process_.Start([this](int64_t) { return ProcessChannels(); });
  ENGINE_TRACE(kTraceStateInfo, kTraceVideo, -1, "video engine initialised");
  return 0;
}

// Copies the channel pointers under the lock and runs Process on each without it, so a slow
// channel does not block creating or deleting channels. Returns the earliest time any channel
// gives, or kNever when there are no channels.
int64_t VideoEngineImpl::ProcessChannels() {
  std::vector<std::shared_ptr<VideoChannel>> channels;
  {
    std::lock_guard<std::mutex> guard(lock_);
    for (auto& [id, channel] : channels_) channels.push_back(channel);
  }
  int64_t next = ProcessThread::kNever;
  for (auto& channel : channels) next = std::min(next, channel->Process());
  return next;
}

int VideoEngineImpl::SetVoiceEngine(VoiceEngine* voiceEngine) {
  std::lock_guard<std::mutex> guard(lock_);
  voiceEngine_ = voiceEngine;
  return 0;
}

int VideoEngineImpl::CreateChannelInternal(int& videoChannel, bool receiveOnly) {
  std::lock_guard<std::mutex> guard(lock_);
  if (!initialized_) return Fail(kErrorNotInitialized);
  // Both kinds of channel count toward kMaxChannels; receive-only ones also have a limit of their
  // own.
  if (static_cast<int>(channels_.size()) >= kMaxChannels) return Fail(kErrorTooManyChannels);
  if (receiveOnly) {
    int count = 0;
    for (const auto& [id, channel] : channels_) count += channel->receiveOnly() ? 1 : 0;
    if (count >= kMaxReceiveOnlyChannels) {
      ENGINE_TRACE(kTraceError, kTraceVideo, -1, "receive-only channel refused: %d already exist",
                   count);
      return Fail(kErrorTooManyChannels);
    }
  }
  // The id is the lowest free non-negative number, so a deleted channel's id is reused: with
  // channels 0 and 2 alive, the next one gets 1.
  int id = 0;
  while (channels_.count(id) != 0) ++id;
  auto channel = std::make_shared<VideoChannel>(id, receiveOnly, &render_);
  // The channel tells the process thread to wake by the time it gives.
  channel->SetProcessWaker([this](int64_t dueMs) { process_.WakeBy(dueMs); });
  channels_[id] = std::move(channel);
  videoChannel = id;
  // Waking now makes the process thread poll the new channel at once, instead of waiting for the
  // other channels' due times.
  process_.WakeBy(rtc::TimeMillis());  // its rate window starts
  return 0;
}

int VideoEngineImpl::CreateChannel(int& videoChannel) {
  return CreateChannelInternal(videoChannel, false);
}

int VideoEngineImpl::CreateReceiveChannel(int& videoChannel, int originalChannel) {
  // The original channel only has to exist; nothing else is taken from it.
  if (!Channel(originalChannel, kErrorChannelNotValid)) return -1;
  return CreateChannelInternal(videoChannel, true);
}

// Removes the channel and its audio pairing under the lock. Without the lock, it then detaches
// capturers feeding the channel, shuts the channel down and clears its render state. The local
// shared_ptr keeps the channel alive through these steps after the map drops it.
int VideoEngineImpl::DeleteChannel(int videoChannel) {
  std::shared_ptr<VideoChannel> channel;
  std::vector<std::shared_ptr<VideoCapturer>> capturers;
  {
    std::lock_guard<std::mutex> guard(lock_);
    auto it = channels_.find(videoChannel);
    if (it == channels_.end()) return Fail(kErrorChannelNotValid);
    channel = it->second;
    channels_.erase(it);
    audioChannels_.erase(videoChannel);
    for (auto& [id, capturer] : capturers_) capturers.push_back(capturer);
  }
  // Capturers are matched by the raw channel pointer they were connected to.
  for (auto& capturer : capturers)
    if (capturer->connected() == channel.get()) capturer->Connect(nullptr);
  channel->Shutdown();
  // Render state is keyed by the channel id, which a later channel may take over, so its renderer
  // is stopped and its waiting frame dropped here.
  render_.StopRender(videoChannel);
  render_.DropWaitingFrame(videoChannel);
  return 0;
}

// Only records the pairing. It needs a voice engine set through SetVoiceEngine and a non-negative
// voice channel; a second call replaces the earlier pairing.
int VideoEngineImpl::ConnectAudioChannel(int videoChannel, int audioChannel) {
  std::lock_guard<std::mutex> guard(lock_);
  if (channels_.count(videoChannel) == 0) return Fail(kErrorChannelNotValid);
  if (voiceEngine_ == nullptr || audioChannel < 0) {
    ENGINE_TRACE(kTraceError, kTraceVideo, videoChannel, "no voice engine or voice channel to pair with");
    return Fail(kErrorChannelNotValid);
  }
  audioChannels_[videoChannel] = audioChannel;
  return 0;
}

int VideoEngineImpl::DisconnectAudioChannel(int videoChannel) {
  std::lock_guard<std::mutex> guard(lock_);
  // Fails, setting kErrorChannelNotValid, when the channel had no pairing, which includes an
  // unknown channel.
  return audioChannels_.erase(videoChannel) != 0 ? 0 : Fail(kErrorChannelNotValid);
}

int VideoEngineImpl::StartSend(int videoChannel) {
  // These forwarding calls return the channel's result as is; a failure inside the channel sets no
  // lastError_.
  auto channel = Channel(videoChannel, kErrorChannelNotValid);
  return channel ? channel->StartSend() : -1;
}

int VideoEngineImpl::StopSend(int videoChannel) {
  auto channel = Channel(videoChannel, kErrorChannelNotValid);
  return channel ? channel->StopSend() : -1;
}

int VideoEngineImpl::StartReceive(int videoChannel) {
  auto channel = Channel(videoChannel, kErrorChannelNotValid);
  return channel ? channel->StartReceive() : -1;
}

int VideoEngineImpl::StopReceive(int videoChannel) {
  auto channel = Channel(videoChannel, kErrorChannelNotValid);
  return channel ? channel->StopReceive() : -1;
}

// ViECodec

int VideoEngineImpl::NumberOfCodecs() const { return VCMCodecDataBase::kNumberOfCodecs; }

int VideoEngineImpl::GetCodec(unsigned char listNumber, VideoCodec& videoCodec) const {
  // List number 0 gives VP8 and 1 gives H.264; any other number fails with
  // kErrorCodecNotSupported.
  return VCMCodecDataBase::Codec(listNumber, &videoCodec) ? 0 : Fail(kErrorCodecNotSupported);
}

int VideoEngineImpl::SetSendCodec(int videoChannel, const VideoCodec& videoCodec) {
  auto channel = Channel(videoChannel, kErrorChannelNotValid);
  if (!channel) return -1;
  // Any non-zero result from the channel is reported as kErrorCodecNotSupported.
  return channel->SetSendCodec(videoCodec) == 0 ? 0 : Fail(kErrorCodecNotSupported);
}

int VideoEngineImpl::SetReceiveCodec(int videoChannel, const VideoCodec& videoCodec) {
  auto channel = Channel(videoChannel, kErrorChannelNotValid);
  if (!channel) return -1;
  return channel->SetReceiveCodec(videoCodec) == 0 ? 0 : Fail(kErrorCodecNotSupported);
}

int VideoEngineImpl::RegisterEncoderObserver(int videoChannel, ViEEncoderObserver& observer) {
  auto channel = Channel(videoChannel, kErrorChannelNotValid);
  if (!channel) return -1;
  channel->SetEncoderObserver(&observer);
  return 0;
}

int VideoEngineImpl::DeregisterEncoderObserver(int videoChannel) {
  auto channel = Channel(videoChannel, kErrorChannelNotValid);
  if (!channel) return -1;
  channel->SetEncoderObserver(nullptr);
  return 0;
}

int VideoEngineImpl::RegisterDecoderObserver(int videoChannel, ViEDecoderObserver& observer) {
  auto channel = Channel(videoChannel, kErrorChannelNotValid);
  if (!channel) return -1;
  channel->SetDecoderObserver(&observer);
  return 0;
}

int VideoEngineImpl::DeregisterDecoderObserver(int videoChannel) {
  auto channel = Channel(videoChannel, kErrorChannelNotValid);
  if (!channel) return -1;
  channel->SetDecoderObserver(nullptr);
  return 0;
}

// ViENetwork

int VideoEngineImpl::RegisterSendTransport(int videoChannel, Transport& transport) {
  auto channel = Channel(videoChannel, kErrorChannelNotValid);
  return channel ? channel->RegisterSendTransport(&transport) : -1;
}

int VideoEngineImpl::DeregisterSendTransport(int videoChannel) {
  auto channel = Channel(videoChannel, kErrorChannelNotValid);
  return channel ? channel->DeregisterSendTransport() : -1;
}

int VideoEngineImpl::SetMTU(int videoChannel, unsigned int mtu) {
  auto channel = Channel(videoChannel, kErrorChannelNotValid);
  return channel ? channel->SetMtu(mtu) : -1;
}

int VideoEngineImpl::ReceivedRTPPacket(int videoChannel, const void* data, size_t len) {
  // A null buffer is refused before the lookup, so it leaves lastError_ unchanged.
  if (data == nullptr) return -1;
  auto channel = Channel(videoChannel, kErrorChannelNotValid);
  return channel ? channel->ReceivedRtpPacket(static_cast<const uint8_t*>(data), len) : -1;
}

int VideoEngineImpl::ReceivedRTCPPacket(int videoChannel, const void* data, size_t len) {
  if (data == nullptr) return -1;
  auto channel = Channel(videoChannel, kErrorChannelNotValid);
  return channel ? channel->ReceivedRtcpPacket(static_cast<const uint8_t*>(data), len) : -1;
}

// ViERTP_RTCP

int VideoEngineImpl::SetRTCPStatus(int videoChannel, ViERTCPMode mode) {
  // RTP/RTCP calls report an unknown channel as kErrorRtpInvalidChannel rather than
  // kErrorChannelNotValid.
  auto channel = Channel(videoChannel, kErrorRtpInvalidChannel);
  return channel ? channel->SetRtcpMode(mode) : -1;
}

int VideoEngineImpl::SetNACKStatus(int videoChannel, bool enable) {
  auto channel = Channel(videoChannel, kErrorRtpInvalidChannel);
  return channel ? channel->SetNackStatus(enable) : -1;
}

int VideoEngineImpl::SetKeyFrameRequestMethod(int videoChannel, ViEKeyFrameRequestMethod method) {
  auto channel = Channel(videoChannel, kErrorRtpInvalidChannel);
  return channel ? channel->SetKeyFrameRequestMethod(method) : -1;
}

int VideoEngineImpl::GetRTPStatistics(int videoChannel, unsigned int& bytesSent,
                                      unsigned int& packetsSent, unsigned int& bytesReceived,
                                      unsigned int& packetsReceived) const {
  auto channel = Channel(videoChannel, kErrorRtpInvalidChannel);
  if (!channel) return -1;
  const VideoChannelStats stats = channel->Stats();
  // The 64-bit counters are narrowed to unsigned int and wrap past its range; GetChannelStatistics
  // gives the full values.
  bytesSent = static_cast<unsigned>(stats.bytesSent);
  packetsSent = static_cast<unsigned>(stats.packetsSent);
  bytesReceived = static_cast<unsigned>(stats.bytesReceived);
  packetsReceived = static_cast<unsigned>(stats.packetsReceived);
  return 0;
}

int VideoEngineImpl::GetChannelStatistics(int videoChannel, VideoChannelStats& stats) const {
  auto channel = Channel(videoChannel, kErrorRtpInvalidChannel);
  if (!channel) return -1;
  stats = channel->Stats();
  return 0;
}

int VideoEngineImpl::StartRTPDump(int videoChannel, const char* fileNameUTF8,
                                  RTPDirections direction) {
  auto channel = Channel(videoChannel, kErrorRtpInvalidChannel);
  // A null or empty file name returns -1 without an error code.
  if (!channel || fileNameUTF8 == nullptr || fileNameUTF8[0] == '\0') return -1;
  // Only incoming RTP can be dumped; outgoing is refused.
  if (direction != kRtpIncoming) {
    ENGINE_TRACE(kTraceError, kTraceVideo, videoChannel, "only incoming RTP can be dumped");
    return -1;
  }
  return channel->StartRtpDump(fileNameUTF8);
}

int VideoEngineImpl::StopRTPDump(int videoChannel, RTPDirections direction) {
  auto channel = Channel(videoChannel, kErrorRtpInvalidChannel);
  if (!channel || direction != kRtpIncoming) return -1;
  return channel->StopRtpDump();
}

int VideoEngineImpl::GetRemoteRtcpNtp(int videoChannel, uint32_t* ntpSecs, uint32_t* ntpFrac,
                                      uint32_t* arrivalSecs, uint32_t* arrivalFrac,
                                      uint32_t* rtpTimestamp) {
  auto channel = Channel(videoChannel, kErrorRtpInvalidChannel);
  if (!channel) return -1;
  return channel->GetRemoteRtcpNtp(ntpSecs, ntpFrac, arrivalSecs, arrivalFrac, rtpTimestamp);
}

// ViERender

int VideoEngineImpl::AddRenderer(int renderId, VideoRenderSink* window, unsigned int zOrder,
                                 float left, float top, float right, float bottom) {
  // Returns the render module's result unchanged and, unlike the other render calls, never sets
  // lastError_.
  return render_.AddRenderer(renderId, window, zOrder, left, top, right, bottom);
}

int VideoEngineImpl::RemoveRenderer(int renderId) {
  return render_.RemoveRenderer(renderId) == 0 ? 0 : Fail(kErrorRenderNoRenderer);
}

int VideoEngineImpl::StartRender(int renderId) {
  return render_.StartRender(renderId) == 0 ? 0 : Fail(kErrorRenderNoRenderer);
}

int VideoEngineImpl::StopRender(int renderId) {
  return render_.StopRender(renderId) == 0 ? 0 : Fail(kErrorRenderNoRenderer);
}

int VideoEngineImpl::GetLastRenderedFrame(int renderId, I420VideoFrame& frame) {
  // A non-zero result from the render module is stored as the error code itself.
  const int result = render_.GetLastRenderedFrame(renderId, frame);
  return result == 0 ? 0 : Fail(result);
}

// ViECapture

int VideoEngineImpl::NumberOfCaptureDevices() {
  // The count always includes the test pattern, so it is at least 1 even with no camera attached.
  return 1 + static_cast<int>(CaptureV4l2::Enumerate().size());
}

int VideoEngineImpl::GetCaptureDevice(unsigned int listNumber, char* deviceNameUTF8,
                                      unsigned int deviceNameLength, char* uniqueIdUTF8,
                                      unsigned int uniqueIdLength) {
  if (deviceNameUTF8 == nullptr || uniqueIdUTF8 == nullptr || deviceNameLength == 0 ||
      uniqueIdLength == 0)
    return Fail(kErrorCaptureDeviceDoesNotExist);
  std::string name = kTestPatternName;
  std::string unique = kTestPatternId;
  // Entry n from 1 is camera n-1 of a fresh enumeration, so the numbers can shift as cameras come
  // and go between calls.
  if (listNumber > 0) {
    const std::vector<CaptureV4l2::Device> cameras = CaptureV4l2::Enumerate();
    // With 2 cameras, entries 1 and 2 are valid and 3 fails, because entry 0 is the test pattern.
    if (listNumber > cameras.size()) return Fail(kErrorCaptureDeviceDoesNotExist);
    name = cameras[listNumber - 1].name;
    unique = cameras[listNumber - 1].uniqueId;
  }
  // The unique id must fit whole with its terminator or the call fails, while a long name is only
  // shortened.
  if (unique.size() >= uniqueIdLength) return Fail(kErrorCaptureDeviceDoesNotExist);
  // A long camera name is cut to the buffer.
  const size_t nameLength = std::min<size_t>(name.size(), deviceNameLength - 1);
  // deviceNameLength is non-zero here, so subtracting 1 cannot wrap and leaves room for the
  // terminator: a 10-character name in an 8-byte buffer keeps 7 characters.
  std::memcpy(deviceNameUTF8, name.data(), nameLength);
  deviceNameUTF8[nameLength] = '\0';
  std::memcpy(uniqueIdUTF8, unique.c_str(), unique.size() + 1);
  return 0;
}

int VideoEngineImpl::AllocateCaptureDevice(const char* uniqueIdUTF8, unsigned int uniqueIdLength,
                                           int& captureId) {
  if (uniqueIdUTF8 == nullptr) return Fail(kErrorCaptureDeviceDoesNotExist);
  // strnlen reads at most uniqueIdLength bytes, so an id with no terminator inside that length is
  // taken as its first uniqueIdLength bytes.
  const std::string unique(uniqueIdUTF8, strnlen(uniqueIdUTF8, uniqueIdLength));
  VideoCapturer::Kind kind = VideoCapturer::Kind::kTestPattern;
  if (unique != kTestPatternId) {
    bool found = false;
    // The id is matched against a fresh enumeration, so only a camera present now can be
    // allocated.
    for (const CaptureV4l2::Device& camera : CaptureV4l2::Enumerate()) found |= camera.uniqueId == unique;
    if (!found) return Fail(kErrorCaptureDeviceDoesNotExist);
    kind = VideoCapturer::Kind::kCamera;
  }
  // The enumeration above runs without the lock; only the capacity check and the insertion are
  // under it.
  std::lock_guard<std::mutex> guard(lock_);
  if (static_cast<int>(capturers_.size()) >= kMaxCaptureDevices) return Fail(kErrorCaptureDeviceDoesNotExist);
  // Capture ids come from a counter and are not reused, unlike channel ids.
  const int id = nextCaptureId_++;
  capturers_[id] = std::make_shared<VideoCapturer>(id, kind, &render_,
                                                   kind == VideoCapturer::Kind::kCamera ? unique : std::string());
  captureId = id;
  return 0;
}

int VideoEngineImpl::AllocateExternalCaptureDevice(int& captureId,
                                                   ViEExternalCapture*& externalCapture) {
  std::lock_guard<std::mutex> guard(lock_);
  if (static_cast<int>(capturers_.size()) >= kMaxCaptureDevices) return Fail(kErrorCaptureDeviceDoesNotExist);
  const int id = nextCaptureId_++;
  auto capturer = std::make_shared<VideoCapturer>(id, VideoCapturer::Kind::kExternal, &render_);
  // The interface handed back is the capturer itself, owned by capturers_ until
  // ReleaseCaptureDevice removes it.
  externalCapture = capturer.get();
  capturers_[id] = std::move(capturer);
  captureId = id;
  return 0;
}

int VideoEngineImpl::ReleaseCaptureDevice(int captureId) {
  std::shared_ptr<VideoCapturer> capturer;
  {
    std::lock_guard<std::mutex> guard(lock_);
    auto it = capturers_.find(captureId);
    if (it == capturers_.end()) return Fail(kErrorCaptureDeviceDoesNotExist);
    capturer = std::move(it->second);
    capturers_.erase(it);
  }
  // Stopped and disconnected without the lock; the local shared_ptr keeps the capturer alive until
  // the call returns.
  capturer->StopCapture();
  capturer->Connect(nullptr);
  // Clears any frame still waiting to render under this capture id.
  render_.DropWaitingFrame(captureId);
  return 0;
}

int VideoEngineImpl::ConnectCaptureDevice(int captureId, int videoChannel) {
  // Both lookups run even when the first one fails, so with both ids unknown lastError_ ends as
  // kErrorChannelNotValid.
  auto capturer = Capturer(captureId);
  auto channel = Channel(videoChannel, kErrorChannelNotValid);
  if (!capturer || !channel) return -1;
  capturer->Connect(channel.get());
  return 0;
}

int VideoEngineImpl::DisconnectCaptureDevice(int videoChannel) {
  auto channel = Channel(videoChannel, kErrorChannelNotValid);
  if (!channel) return -1;
  std::vector<std::shared_ptr<VideoCapturer>> capturers;
  {
    std::lock_guard<std::mutex> guard(lock_);
    for (auto& [id, capturer] : capturers_) capturers.push_back(capturer);
  }
  // Every capturer feeding this channel is disconnected. If none was connected the call returns -1
  // and sets no error code.
  bool found = false;
  for (auto& capturer : capturers) {
    if (capturer->connected() != channel.get()) continue;
    capturer->Connect(nullptr);
    found = true;
  }
  return found ? 0 : -1;
}

int VideoEngineImpl::StartCapture(int captureId, const CaptureCapability& capability) {
  auto capturer = Capturer(captureId);
  return capturer ? capturer->StartCapture(capability) : -1;
}

int VideoEngineImpl::StopCapture(int captureId) {
  auto capturer = Capturer(captureId);
  return capturer ? capturer->StopCapture() : -1;
}

int VideoEngineImpl::SetRotateCapturedFrames(int captureId, RotateCapturedFrame rotation) {
  auto capturer = Capturer(captureId);
  return capturer ? capturer->SetRotation(rotation) : -1;
}

int VideoEngineImpl::RegisterObserver(int captureId, ViECaptureObserver& observer) {
  auto capturer = Capturer(captureId);
  if (!capturer) return -1;
  capturer->SetObserver(&observer);
  return 0;
}

int VideoEngineImpl::DeregisterObserver(int captureId) {
  auto capturer = Capturer(captureId);
  if (!capturer) return -1;
  capturer->SetObserver(nullptr);
  return 0;
}

int VideoEngineImpl::EnableBrightnessAlarm(int captureId, bool enable) {
  auto capturer = Capturer(captureId);
  return capturer ? capturer->EnableBrightnessAlarm(enable) : -1;
}

int VideoEngineImpl::EnableMDAlarm(int captureId, bool enable, float sensitivity) {
  ENGINE_TRACE(kTraceInfo, kTraceVideoCapture, captureId, "EnableMDAlarm for device %d, status %d",
               captureId, enable ? 1 : 0);
  auto capturer = Capturer(captureId);
  if (!capturer) return -1;
  // A failure inside the capturer is recorded as kErrorCaptureDeviceMdFailed; an unknown id keeps
  // kErrorCaptureDeviceDoesNotExist.
  if (capturer->EnableMDAlarm(enable, sensitivity) != 0) return Fail(kErrorCaptureDeviceMdFailed);
  return 0;
}

// ViEExternalCodec

int VideoEngineImpl::RegisterExternalSendCodec(int videoChannel, unsigned char plType,
                                               VideoEncoder* encoder, bool internalSource) {
  (void)internalSource;  // output is taken whenever the encoder delivers it
  auto channel = Channel(videoChannel, kErrorChannelNotValid);
  return channel ? channel->RegisterExternalEncoder(plType, encoder) : -1;
}

int VideoEngineImpl::DeRegisterExternalSendCodec(int videoChannel, unsigned char plType) {
  auto channel = Channel(videoChannel, kErrorChannelNotValid);
  return channel ? channel->DeregisterExternalEncoder(plType) : -1;
}

int VideoEngineImpl::RegisterExternalReceiveCodec(int videoChannel, unsigned char plType,
                                                  VideoDecoder* decoder, bool decoderRender,
                                                  int renderDelay) {
  (void)renderDelay;  // live view: frames render as soon as they are decoded
  // Checked before the channel lookup, so with decoderRender set even an unknown channel returns
  // -1 without an error code.
  if (decoderRender) {
    ENGINE_TRACE(kTraceError, kTraceVideo, videoChannel, "decoder-side rendering is not supported");
    return -1;
  }
  auto channel = Channel(videoChannel, kErrorChannelNotValid);
  return channel ? channel->RegisterExternalDecoder(plType, decoder) : -1;
}

int VideoEngineImpl::DeRegisterExternalReceiveCodec(int videoChannel, unsigned char plType) {
  auto channel = Channel(videoChannel, kErrorChannelNotValid);
  return channel ? channel->DeregisterExternalDecoder(plType) : -1;
}

// ViEImageProcess

int VideoEngineImpl::DeRegisterPreRenderCallback(int videoChannel) {
  // No pre-render callback can be registered; succeeds for a valid channel.
  return Channel(videoChannel, kErrorChannelNotValid) ? 0 : -1;
}

int VideoEngineImpl::EnableColorEnhancement(int videoChannel, bool enable) {
  if (!Channel(videoChannel, kErrorChannelNotValid)) return -1;
  // Enabling only writes a trace; the call succeeds for any valid channel either way.
  if (enable)
    ENGINE_TRACE(kTraceStateInfo, kTraceVideo, videoChannel,
                 "colour enhancement is not available; frames are shown unchanged");
  return 0;
}

bool VideoEngineImpl::ChannelStats(int videoChannel, VideoChannelStats* stats) {
  auto channel = Channel(videoChannel, kErrorChannelNotValid);
  // Returns false for an unknown channel or a null output; only the first case sets lastError_.
  if (!channel || stats == nullptr) return false;
  *stats = channel->Stats();
  return true;
}

}  // namespace tavrin::webrtc
