#include "engine/audio_jitter_buffer.h"

#include <algorithm>
#include <limits>

#include "engine/audio_codec_table.h"
#include "engine/audio_device.h"
#include "engine/trace.h"

namespace tavrin::webrtc {
namespace {

constexpr int kRedPayloadType = 127;
constexpr int kSamplesPerMs = 8;
constexpr int kBlockMs = 10;
constexpr int kBlocksBetweenDrops = 10;     // at most one dropped block per 100 ms
constexpr size_t kDelayWindow = 100;        // packets (about 2 s)
constexpr int64_t kResetDistance = 8000;    // 1 s of timestamps
constexpr size_t kMaxDecodedSamples = 2 * 5760;

bool IsComfortNoise(int decoderType) {
  return decoderType >= kDecoderCNGnb && decoderType <= kDecoderCNGswb48kHz;
}

}  // namespace

AudioJitterBuffer::AudioJitterBuffer() : AudioJitterBuffer(Config{}) {}

AudioJitterBuffer::AudioJitterBuffer(const Config& config)
    : config_(config), targetDelayMs_(config.startDelayMs) {}

AudioJitterBuffer::~AudioJitterBuffer() = default;

int64_t AudioJitterBuffer::Unwrap(uint32_t ts) {
  if (!haveTimestamp_) {
    haveTimestamp_ = true;
    lastTs_ = ts;
    tsBase_ = 0;
    return ts;
  }
  const int32_t diff = static_cast<int32_t>(ts - lastTs_);
  const int64_t unwrapped = tsBase_ + lastTs_ + diff;
  if (diff > 0) {
    tsBase_ = unwrapped - ts;
    lastTs_ = ts;
  }
  return unwrapped;
}

AudioDecoder* AudioJitterBuffer::DecoderFor(int payloadType) {
  auto it = decoders_.find(payloadType);
  if (it != decoders_.end()) return it->second.get();
  const AcmCodecRow* row = FindRowByPayloadType(payloadType);
  if (row == nullptr) return nullptr;
  auto decoder = CreateAudioDecoder(row->decoderType);
  AudioDecoder* raw = decoder.get();
  if (decoder) decoders_.emplace(payloadType, std::move(decoder));
  return raw;
}

AudioJitterBuffer::InsertResult AudioJitterBuffer::InsertPacket(const RtpHeader& header,
                                                                const uint8_t* payload, size_t len,
                                                                int64_t arrivalMs) {
  if (len == 0 || len > config_.maxPayloadBytes) return InsertResult::kBadPayload;
  if ((playing_ || !packets_.empty()) && header.ssrc != ssrc_) Flush();  // a new sender starts over
  ssrc_ = header.ssrc;
  int payloadType = header.payloadType;
  if (payloadType == kRedPayloadType) {
    // RED (RFC 2198): 4-byte headers of redundant blocks, then the primary's
    // 1-byte header; the primary data follows all redundant data.
    size_t pos = 0, redundant = 0;
    while (pos < len && (payload[pos] & 0x80)) {
      if (len - pos < 4) return InsertResult::kBadPayload;
      redundant += ((payload[pos + 2] & 0x03) << 8) | payload[pos + 3];
      pos += 4;
    }
    if (pos >= len) return InsertResult::kBadPayload;
    payloadType = payload[pos] & 0x7F;
    pos += 1;
    if (redundant > len - pos || payloadType == kRedPayloadType) return InsertResult::kBadPayload;
    payload += pos + redundant;
    len -= pos + redundant;
    if (len == 0) return InsertResult::kBadPayload;
  }
  const AcmCodecRow* row = FindRowByPayloadType(payloadType);
  if (row == nullptr || DecoderFor(payloadType) == nullptr) {
    ++stats_.refusedPackets;
    return InsertResult::kRefusedCodec;
  }
  int64_t ts = Unwrap(header.timestamp);
  if (playing_ && (ts > playTs_ + kResetDistance || ts < playTs_ - kResetDistance)) {
    Flush();  // the sender jumped: start over from this packet
    ts = Unwrap(header.timestamp);
  }
  TrackDelay(ts, arrivalMs);
  return Insert(payloadType, ts, payload, len);
}

AudioJitterBuffer::InsertResult AudioJitterBuffer::Insert(int payloadType, int64_t ts,
                                                          const uint8_t* payload, size_t len) {
  if (playing_ && ts < playTs_ && ts + lastPacketSamples_ <= playTs_) {
    ++stats_.latePackets;
    return InsertResult::kLate;
  }
  if (packets_.count(ts) != 0) return InsertResult::kDuplicate;
  if (packets_.size() >= config_.maxPackets) packets_.erase(packets_.begin());
  Packet& p = packets_[ts];
  p.payloadType = payloadType;
  p.data.assign(payload, payload + len);
  return InsertResult::kOk;
}

void AudioJitterBuffer::TrackDelay(int64_t ts, int64_t arrivalMs) {
  relativeDelays_.push_back(arrivalMs - ts / kSamplesPerMs);
  if (relativeDelays_.size() > kDelayWindow) relativeDelays_.pop_front();
  if (relativeDelays_.size() < 20) return;
  // The spread between the quickest packet and the 95th percentile of the
  // window, plus one packet, is the delay that plays nearly all in time.
  std::vector<int64_t> sorted(relativeDelays_.begin(), relativeDelays_.end());
  std::sort(sorted.begin(), sorted.end());
  const int64_t spread = sorted[sorted.size() * 95 / 100] - sorted.front();
  const int wanted = static_cast<int>(spread) + lastPacketSamples_ / kSamplesPerMs;
  targetDelayMs_ = std::clamp(std::max(wanted, config_.minDelayMs), config_.minDelayMs, config_.maxDelayMs);
}

void AudioJitterBuffer::Flush() {
  packets_.clear();
  out_.clear();
  playing_ = false;
  haveTimestamp_ = false;
  comfortNoise_ = false;
  sid_ = Packet{};
  noise_.clear();
  concealedRun_ = 0;
  expandedSamples_ = 0;
  relativeDelays_.clear();
  targetDelayMs_ = config_.startDelayMs;  // starting over: nothing learnt holds
  blocksSinceAccelerate_ = 0;
  lowWaterMs_ = std::numeric_limits<int>::max();
}

int AudioJitterBuffer::BufferedMs() const {
  int64_t samples = static_cast<int64_t>(out_.size());
  if (!packets_.empty()) samples += packets_.rbegin()->first + lastPacketSamples_ - playTs_;
  return static_cast<int>(std::max<int64_t>(0, samples) / kSamplesPerMs);
}

void AudioJitterBuffer::AppendDecoded(const int16_t* samples, size_t count, int channels) {
  if (channels == 2) {
    for (size_t i = 0; i + 1 < count; i += 2) out_.push_back(static_cast<int16_t>((samples[i] + samples[i + 1]) / 2));
  } else {
    out_.insert(out_.end(), samples, samples + count);
  }
}

void AudioJitterBuffer::ComfortNoise(int16_t* out, size_t samples) {
  AudioDecoder* decoder = DecoderFor(sid_.payloadType);
  for (size_t i = 0; i < samples; ++i) {
    if (noise_.empty() && decoder != nullptr) {
      std::vector<int16_t>& pcm = decodeBuffer_;
      pcm.resize(kMaxDecodedSamples);
      AudioDecoder::SpeechType type;
      const int n = decoder->Decode(sid_.data.data(), sid_.data.size(), pcm.data(), pcm.size(), &type);
      if (n > 0) noise_.insert(noise_.end(), pcm.begin(), pcm.begin() + n);
    }
    if (noise_.empty()) return;  // a SID the generator refuses plays as silence
    out[i] = noise_.front();
    noise_.pop_front();
  }
}

bool AudioJitterBuffer::RecoverFromFec(const Packet& next, int64_t gap) {
  AudioDecoder* decoder = DecoderFor(next.payloadType);
  if (decoder == nullptr || !decoder->PacketHasFec(next.data.data(), next.data.size())) return false;
  // The FEC data stands for the one packet before, as long as this one;
  // a gap partly filled already is concealed instead.
  if (gap != decoder->PacketDuration(next.data.data(), next.data.size())) return false;
  std::vector<int16_t>& pcm = decodeBuffer_;
  pcm.resize(kMaxDecodedSamples);
  const int n = decoder->DecodeFec(next.data.data(), next.data.size(), static_cast<int>(gap), pcm.data());
  if (n != gap) return false;
  AppendDecoded(pcm.data(), static_cast<size_t>(n), 1);
  stats_.recoveredSamples += static_cast<uint64_t>(n);
  playTs_ += n;
  concealedRun_ = 0;
  lastPayloadType_ = next.payloadType;
  return true;
}

void AudioJitterBuffer::Conceal(size_t samples, bool advance) {
  const int64_t fade = int64_t{config_.concealFadeMs} * kSamplesPerMs;
  std::vector<int16_t> block(samples, 0);
  AudioDecoder* plcDecoder = lastPayloadType_ >= 0 ? DecoderFor(lastPayloadType_) : nullptr;
  if (comfortNoise_) {
    ComfortNoise(block.data(), samples);
    stats_.comfortNoiseSamples += samples;
  } else if (concealedRun_ < fade) {
    if (plcDecoder != nullptr && plcDecoder->HasDecodePlc()) {
      std::vector<int16_t> plc(std::max<size_t>(samples, 160) + 20);
      const int got = plcDecoder->DecodePlc(static_cast<int>(samples), plc.data());
      std::copy(plc.begin(), plc.begin() + std::min<size_t>(samples, std::max(got, 0)), block.begin());
    } else if (!lastBlock_.empty()) {
      // Repeat the last 10 ms with a linear fade to silence.
      for (size_t i = 0; i < samples; ++i) {
        const int64_t k = concealedRun_ + static_cast<int64_t>(i);
        const int64_t gain = std::max<int64_t>(0, fade - k);
        block[i] = static_cast<int16_t>(lastBlock_[i % lastBlock_.size()] * gain / fade);
      }
    }
    stats_.concealedSamples += samples;
  } else {
    stats_.silenceSamples += samples;
  }
  concealedRun_ += static_cast<int64_t>(samples);
  out_.insert(out_.end(), block.begin(), block.end());
  if (advance)
    playTs_ += static_cast<int64_t>(samples);
  else
    expandedSamples_ += static_cast<int64_t>(samples);
}

void AudioJitterBuffer::Produce() {
  // Packets wholly behind the play position are stale.
  while (!packets_.empty() && packets_.begin()->first + lastPacketSamples_ <= playTs_ &&
         packets_.begin()->first < playTs_)
    packets_.erase(packets_.begin());
  if (packets_.empty()) {
    // Underrun: silence during comfort noise keeps time; otherwise stretch.
    Conceal(kAudioBlockSamples, comfortNoise_);
    return;
  }
  auto it = packets_.begin();
  if (it->first > playTs_) {
    // A gap before the next packet: lost packets. What an underrun already
    // filled is skipped; the rest is concealed.
    const int64_t jump = std::min(expandedSamples_, it->first - playTs_);
    if (jump > 0) {
      playTs_ += jump;
      expandedSamples_ -= jump;
      return;
    }
    if (!comfortNoise_ && RecoverFromFec(it->second, it->first - playTs_)) return;
    Conceal(static_cast<size_t>(std::min<int64_t>(kAudioBlockSamples, it->first - playTs_)), true);
    return;
  }
  Packet packet = std::move(it->second);
  const int64_t ts = it->first;
  packets_.erase(it);
  const AcmCodecRow* row = FindRowByPayloadType(packet.payloadType);
  if (row != nullptr && IsComfortNoise(row->decoderType)) {
    // The noise follows the newest SID from here on.
    comfortNoise_ = true;
    sid_ = std::move(packet);
    noise_.clear();
    playTs_ = std::max(playTs_, ts);
    return;
  }
  AudioDecoder* decoder = DecoderFor(packet.payloadType);
  std::vector<int16_t>& pcm = decodeBuffer_;
  pcm.resize(kMaxDecodedSamples);
  AudioDecoder::SpeechType type;
  const int n = decoder != nullptr
                    ? decoder->Decode(packet.data.data(), packet.data.size(), pcm.data(), pcm.size(), &type)
                    : -1;
  const int channels = decoder != nullptr ? decoder->Channels() : 1;
  if (n <= 0) {
    Conceal(kAudioBlockSamples, true);
    return;
  }
  comfortNoise_ = false;
  concealedRun_ = 0;
  expandedSamples_ = 0;
  lastPayloadType_ = packet.payloadType;
  const int perChannel = n / channels;
  lastPacketSamples_ = perChannel;
  const size_t before = out_.size();
  AppendDecoded(pcm.data(), static_cast<size_t>(n), channels);
  // A packet that starts before the play position overlaps played audio.
  const int64_t skip = std::min<int64_t>(playTs_ - ts, perChannel);
  if (skip > 0) out_.erase(out_.begin() + before, out_.begin() + before + skip);
  stats_.decodedSamples += perChannel - std::max<int64_t>(skip, 0);
  playTs_ = ts + perChannel;
  if (out_.size() >= kAudioBlockSamples) {
    lastBlock_.assign(out_.end() - kAudioBlockSamples, out_.end());
  }
}

void AudioJitterBuffer::MaybeAccelerate() {
  ++blocksSinceAccelerate_;
  // The least the buffer held before a pull since the last drop: with
  // packets arriving unevenly that, not the level after the latest arrival,
  // says how much it holds beyond what the jitter uses up.
  lowWaterMs_ = std::min(lowWaterMs_, BufferedMs());
  if (blocksSinceAccelerate_ < kBlocksBetweenDrops) return;
  // Right after a packet arrives the buffer holds a packet more than before
  // the pull that follows, less that pull's block: the level at the window's
  // worst moment, compared with the target. Above it, one block goes; a
  // level at the target is where it stays.
  const int packetMs = lastPacketSamples_ / kSamplesPerMs;
  const int worstLevelMs = lowWaterMs_ + packetMs - kBlockMs;
  if (worstLevelMs <= targetDelayMs_) {
    // Start a new window: an old low point must not hold the buffer up for
    // ever, nor a high one drop later.
    blocksSinceAccelerate_ = 0;
    lowWaterMs_ = std::numeric_limits<int>::max();
    return;
  }
  // Drop one 10-ms block, joining the two sides with a short crossfade.
  while (out_.size() < 2 * kAudioBlockSamples && !packets_.empty()) Produce();
  if (out_.size() < 2 * kAudioBlockSamples) return;
  constexpr size_t kFade = 16;
  for (size_t i = 0; i < kFade; ++i) {
    const int a = out_[i], b = out_[kAudioBlockSamples + i];
    out_[kAudioBlockSamples + i] = static_cast<int16_t>((a * int(kFade - i) + b * int(i)) / int(kFade));
  }
  out_.erase(out_.begin(), out_.begin() + kAudioBlockSamples);
  stats_.acceleratedSamples += kAudioBlockSamples;
  blocksSinceAccelerate_ = 0;
  lowWaterMs_ = std::numeric_limits<int>::max();
}

void AudioJitterBuffer::GetAudio(int16_t* out) {
  if (!playing_) {
    // Wait until the buffered span reaches the target delay.
    if (!packets_.empty()) {
      const int64_t first = packets_.begin()->first;
      const int64_t span = packets_.rbegin()->first + lastPacketSamples_ - first;
      if (span >= int64_t{targetDelayMs_} * kSamplesPerMs) {
        playing_ = true;
        playTs_ = first;
      }
    }
    if (!playing_) {
      std::fill(out, out + kAudioBlockSamples, int16_t{0});
      stats_.silenceSamples += kAudioBlockSamples;
      return;
    }
  }
  MaybeAccelerate();
  while (out_.size() < kAudioBlockSamples) Produce();
  std::copy(out_.begin(), out_.begin() + kAudioBlockSamples, out);
  out_.erase(out_.begin(), out_.begin() + kAudioBlockSamples);
}

AudioJitterBuffer::Stats AudioJitterBuffer::GetStats() const {
  Stats s = stats_;
  s.targetDelayMs = targetDelayMs_;
  s.currentDelayMs = playing_ ? BufferedMs() : 0;
  return s;
}

}  // namespace tavrin::webrtc
