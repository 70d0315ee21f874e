/*
 * Implements the sound device with the blocking PulseAudio simple API. Each Start call opens its
 * stream on the caller's thread and hands it to a loop thread that owns and frees it. Each Stop
 * call clears the flag and joins that thread. Both loops reach the transport only under
 * transportLock_, so RegisterAudioCallback waits for a running callback. CreateDefaultAudioDevice
 * picks this device or the null one.
 */
#include "engine/audio_device_pulse.h"

#include <pulse/error.h>
#include <pulse/simple.h>

#include <cstdlib>
#include <cstring>

#include "base/clock.h"
#include "engine/audio_device_null.h"
#include "engine/trace.h"

namespace tavrin::webrtc {
namespace {

pa_simple* OpenStream(pa_stream_direction_t direction) {
  pa_sample_spec spec;
  spec.format = PA_SAMPLE_S16LE;
  spec.rate = kAudioRateHz;
  spec.channels = 1;
  pa_buffer_attr attr;
  std::memset(&attr, 0xFF, sizeof attr);  // (uint32_t)-1: server defaults
  const uint32_t blockBytes = kAudioBlockSamples * 2;
  // Capture asks for 160-byte fragments, one 10-ms block, to keep read latency to one block.
  if (direction == PA_STREAM_RECORD) {
    attr.fragsize = blockBytes;
  } else {
    // Playback targets 40 ms of buffered audio (four blocks) and requests refills one block at a
    // time.
    attr.tlength = blockBytes * 4;
    attr.minreq = blockBytes;
  }
  int error = 0;
  pa_simple* s = pa_simple_new(nullptr, "Tavrin", direction, nullptr,
                               direction == PA_STREAM_RECORD ? "talk" : "live view", &spec, nullptr,
                               &attr, &error);
  if (s == nullptr)
    ENGINE_TRACE(kTraceWarning, kTraceAudioDevice, -1, "PulseAudio stream: %s", pa_strerror(error));
  return s;
}

}  // namespace

AudioDevicePulse::~AudioDevicePulse() {
  StopPlayout();
  StopRecording();
}

int AudioDevicePulse::Init() {
  // Whether a server answers is tested by opening and freeing a playback stream; nothing is kept
  // open.
  pa_simple* probe = OpenStream(PA_STREAM_PLAYBACK);
  if (probe == nullptr) return -1;
  pa_simple_free(probe);
  return 0;
}

void AudioDevicePulse::RegisterAudioCallback(AudioTransport* transport) {
  std::lock_guard<std::mutex> lock(transportLock_);
  transport_ = transport;
}

// This device has no tick count, so its time line is the wall clock.
int64_t AudioDevicePulse::TimeMs() const { return rtc::TimeMillis(); }

int AudioDevicePulse::StartPlayout() {
  // A second start while running is a no-op, so only one playout thread exists at a time.
  if (playing_) return 0;
  pa_simple* stream = OpenStream(PA_STREAM_PLAYBACK);
  if (stream == nullptr) return -1;
  playing_ = true;
  // The thread owns `stream` from here and frees it when its loop ends.
  playoutThread_ = std::thread([this, stream] { PlayoutLoop(stream); });
  return 0;
}

int AudioDevicePulse::StopPlayout() {
  // The loop checks the flag only between blocks, so the join can wait through one blocking write.
  playing_ = false;
  if (playoutThread_.joinable()) playoutThread_.join();
  return 0;
}

int AudioDevicePulse::StartRecording() {
  if (recording_) return 0;
  pa_simple* stream = OpenStream(PA_STREAM_RECORD);
  if (stream == nullptr) return -1;
  recording_ = true;
  recordThread_ = std::thread([this, stream] { RecordLoop(stream); });
  return 0;
}

int AudioDevicePulse::StopRecording() {
  recording_ = false;
  if (recordThread_.joinable()) recordThread_.join();
  return 0;
}

void AudioDevicePulse::PlayoutLoop(void* opaque) {
  auto* stream = static_cast<pa_simple*>(opaque);
  int16_t block[kAudioBlockSamples];
  while (playing_) {
    {
      // The lock is held only while the block is filled, not during the blocking write. Without a
      // transport the device plays silence.
      std::lock_guard<std::mutex> lock(transportLock_);
      if (transport_ != nullptr)
        transport_->NeedMorePlayData(kAudioBlockSamples, block);
      else
        std::memset(block, 0, sizeof block);
    }
    int error = 0;
    if (pa_simple_write(stream, block, sizeof block, &error) < 0) {
      ENGINE_TRACE(kTraceError, kTraceAudioDevice, -1, "PulseAudio write: %s", pa_strerror(error));
      break;
    }
  }
  // Draining plays out what the server has buffered before the stream is freed.
  pa_simple_drain(stream, nullptr);
  pa_simple_free(stream);
}

void AudioDevicePulse::RecordLoop(void* opaque) {
  auto* stream = static_cast<pa_simple*>(opaque);
  int16_t block[kAudioBlockSamples];
  while (recording_) {
    int error = 0;
    // The read blocks until a whole block is captured, which paces this loop.
    if (pa_simple_read(stream, block, sizeof block, &error) < 0) {
      ENGINE_TRACE(kTraceError, kTraceAudioDevice, -1, "PulseAudio read: %s", pa_strerror(error));
      break;
    }
    std::lock_guard<std::mutex> lock(transportLock_);
    if (transport_ != nullptr) transport_->RecordedDataIsAvailable(block, kAudioBlockSamples);
  }
  pa_simple_free(stream);
}

std::unique_ptr<AudioDeviceModule> CreateDefaultAudioDevice() {
  const char* forced = std::getenv("TAVRIN_AUDIO_DEVICE");
  // Only the exact value "null" forces the null device; any other value, or none, tries PulseAudio
  // first.
  if (forced == nullptr || std::strcmp(forced, "null") != 0) {
    auto pulse = std::make_unique<AudioDevicePulse>();
    if (pulse->Init() == 0) return pulse;
    ENGINE_TRACE(kTraceWarning, kTraceAudioDevice, -1, "no PulseAudio server: using the null sound device");
  }
  return std::make_unique<AudioDeviceNull>();
}

}  // namespace tavrin::webrtc
