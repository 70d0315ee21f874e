/*
 * Wraps a libopus encoder running at 8 kHz. The constructor validates the config, creates the
 * encoder and applies FEC, maximum bandwidth, complexity, DTX and bit rate through
 * opus_encoder_ctl, checking each call. Encode gathers 10-ms blocks in a packet buffer and hands
 * each whole packet to opus_encode. Bit rate and expected loss can be changed between calls.
 */
#include "engine/audio_encoder_opus.h"

#include <opus.h>

#include <algorithm>

#include "engine/audio_check.h"

namespace tavrin::webrtc {
namespace {
constexpr int kRateHz = 8000;
// This is the per-channel frame limit checked by the constructor. At 8 samples per ms, 2880
// samples allows packets up to 360 ms.
constexpr int kMaxEncodeSamples = 2880;
// Caps the output size passed to opus_encode and is what MaxEncodedBytes reports.
constexpr int kMaxPacketBytes = 1500;
}  // namespace

bool AudioEncoderOpus::Config::IsOk() const {
  if (frameSizeMs <= 0 || frameSizeMs % 10 != 0) return false;
  if (numChannels != 1 && numChannels != 2) return false;
  if (complexity < 0 || complexity > 10) return false;
  if (dtxEnabled && application != kVoip) return false;
  return true;
}

// Picks the narrowest band covering the rate. For example, 11025 Hz fails the 8000 test and passes
// the 12000 test, giving medium band; anything above 24000 is full band.
int AudioEncoderOpus::BandwidthForPlaybackRate(int hz) {
  if (hz <= 8000) return OPUS_BANDWIDTH_NARROWBAND;
  if (hz <= 12000) return OPUS_BANDWIDTH_MEDIUMBAND;
  if (hz <= 16000) return OPUS_BANDWIDTH_WIDEBAND;
  if (hz <= 24000) return OPUS_BANDWIDTH_SUPERWIDEBAND;
  return OPUS_BANDWIDTH_FULLBAND;
}

AudioEncoderOpus::AudioEncoderOpus(const Config& config)
    : config_(config), buffer_(size_t(config.numChannels) * config.frameSizeMs * 8) {
  AUDIO_CHECK(config.IsOk(), "config.IsOk()");
  AUDIO_CHECK(size_t(config.frameSizeMs) * 8 <= size_t(kMaxEncodeSamples), "Frame size too large.");
  int error = 0;
  inst_ = opus_encoder_create(kRateHz, config.numChannels,
                              config.application == kVoip ? OPUS_APPLICATION_VOIP : OPUS_APPLICATION_AUDIO,
                              &error);
  AUDIO_CHECK(inst_ != nullptr && error == OPUS_OK, "0 == WebRtcOpus_EncoderCreate(&inst_, num_channels_, application_)");
  AUDIO_CHECK(opus_encoder_ctl(inst_, OPUS_SET_INBAND_FEC(config.fecEnabled ? 1 : 0)) == OPUS_OK,
              config.fecEnabled ? "0 == WebRtcOpus_EnableFec(inst_)" : "0 == WebRtcOpus_DisableFec(inst_)");
  AUDIO_CHECK(opus_encoder_ctl(inst_, OPUS_SET_MAX_BANDWIDTH(BandwidthForPlaybackRate(config.maxPlaybackRateHz))) == OPUS_OK,
              "0 == WebRtcOpus_SetMaxPlaybackRate(inst_, config.max_playback_rate_hz)");
  AUDIO_CHECK(opus_encoder_ctl(inst_, OPUS_SET_COMPLEXITY(config.complexity)) == OPUS_OK,
              "0 == WebRtcOpus_SetComplexity(inst_, config.complexity)");
  AUDIO_CHECK(opus_encoder_ctl(inst_, OPUS_SET_DTX(config.dtxEnabled ? 1 : 0)) == OPUS_OK,
              config.dtxEnabled ? "0 == WebRtcOpus_EnableDtx(inst_)" : "0 == WebRtcOpus_DisableDtx(inst_)");
  SetTargetBitrate(config.bitrateBps);
}

AudioEncoderOpus::~AudioEncoderOpus() { opus_encoder_destroy(inst_); }

size_t AudioEncoderOpus::MaxEncodedBytes() const { return kMaxPacketBytes; }

void AudioEncoderOpus::SetTargetBitrate(int bitsPerSecond) {
  // For example, 600000 becomes 512000 and 100 becomes 500. The clamped value is what BitrateBps
  // returns.
  config_.bitrateBps = std::clamp(bitsPerSecond, 500, 512000);
  AUDIO_CHECK(opus_encoder_ctl(inst_, OPUS_SET_BITRATE(config_.bitrateBps)) == OPUS_OK,
              "WebRtcOpus_SetBitRate(inst_, bitrate_bps_) == 0");
}

void AudioEncoderOpus::SetProjectedPacketLossRate(double fraction) {
  // Rounds to the nearest percent after clamping. For example, 0.054 gives 5.9, truncated to 5;
  // 0.056 gives 6.1, so 6; 1.5 gives 100.
  const int percent = static_cast<int>(std::clamp(fraction, 0.0, 1.0) * 100 + 0.5);
  opus_encoder_ctl(inst_, OPUS_SET_PACKET_LOSS_PERC(percent));
}

AudioEncoder::EncodedInfo AudioEncoderOpus::Encode(uint32_t rtpTimestamp, const int16_t* audio,
                                                   size_t maxEncodedBytes, uint8_t* encoded) {
  EncodedInfo info;
  if (!buffer_.Append(rtpTimestamp, audio, size_t(80) * config_.numChannels)) return info;
  // This is samples per channel: a 20-ms stereo packet holds 320 interleaved samples, so 160 are
  // passed.
  const int frame = static_cast<int>(buffer_.Samples().size()) / config_.numChannels;
  const int bytes = opus_encode(inst_, buffer_.Samples().data(), frame, encoded,
                                static_cast<opus_int32>(std::min<size_t>(maxEncodedBytes, kMaxPacketBytes)));
  info.encodedTimestamp = buffer_.FirstTimestamp();
  info.payloadType = config_.payloadType;
  buffer_.Clear();
  // The timestamp and payload type are set and the buffer is cleared regardless. A zero or
  // negative opus_encode result leaves encodedBytes at its default.
  if (bytes > 0) info.encodedBytes = static_cast<size_t>(bytes);
  return info;
}

}  // namespace tavrin::webrtc
