// The audio jitter buffer of a voice channel: orders received payloads by
// RTP timestamp, decodes them on demand into 10-ms blocks of 8 kHz mono, and
// fills what is missing:
// - loss (a later packet is there): an Opus packet with in-band FEC rebuilds
//   the one lost just before it; otherwise concealment advances the play
//   position past the gap, Opus by its own concealment, the others by
//   repeating the last block with a fade that reaches silence after
//   `concealFadeMs`;
// - underrun (nothing is there): the same concealment without advancing,
//   so the delay grows by the block; when the next packet then shows a gap
//   (the missing ones were lost, not late) the play position jumps over as
//   much of the gap as was already filled, so the delay does not grow;
// - after a comfort-noise (SID) packet: noise at its level, made afresh from
//   the last SID, until speech or the next SID comes.
// The target delay starts at `startDelayMs` and follows the spread of the
// packets' arrival delays (growing as soon as the spread grows, falling as
// the window forgets it). The buffer is drained toward the target: when it
// held more than the target throughout the last 100 ms, counted at its
// lowest point in that time, one block is dropped; the lowest point is what
// keeps a buffer under jitter from dropping what the next late packet needs. Every payload type of the codec table is accepted without set-up;
// RED is unwrapped to its primary payload, unknown types are refused. Not thread-safe: the channel holds its receive lock around it.
#pragma once

#include <cstdint>
#include <deque>
#include <limits>
#include <map>
#include <memory>
#include <set>
#include <vector>

#include "engine/audio_decoder.h"
#include "engine/rtp_packet.h"

namespace tavrin::webrtc {

class AudioJitterBuffer {
 public:
  struct Config {
    int startDelayMs = 80;
    int minDelayMs = 40;
    int maxDelayMs = 400;
    size_t maxPackets = 100;
    size_t maxPayloadBytes = 2048;
    int concealFadeMs = 60;
  };

  enum class InsertResult {
    kOk,
    kRefusedCodec,   // unknown payload type, or RED around one
    kBadPayload,     // empty, oversized or a malformed RED header
    kLate,           // behind the play position
    kDuplicate,
  };

  struct Stats {
    uint64_t decodedSamples = 0;
    uint64_t concealedSamples = 0;
    uint64_t recoveredSamples = 0;     // rebuilt from the next packet's FEC
    uint64_t comfortNoiseSamples = 0;
    uint64_t silenceSamples = 0;
    uint64_t acceleratedSamples = 0;
    uint64_t latePackets = 0;
    uint64_t refusedPackets = 0;
    int targetDelayMs = 0;
    int currentDelayMs = 0;
  };

  AudioJitterBuffer();
  explicit AudioJitterBuffer(const Config& config);
  ~AudioJitterBuffer();

  InsertResult InsertPacket(const RtpHeader& header, const uint8_t* payload, size_t len,
                            int64_t arrivalMs);
  // Always fills `out` with 80 samples.
  void GetAudio(int16_t* out);
  void Flush();
  Stats GetStats() const;
  // The payload type last decoded; -1 before any.
  int LastDecodedPayloadType() const { return lastPayloadType_; }

 private:
  struct Packet {
    int payloadType = 0;
    std::vector<uint8_t> data;
  };

  InsertResult Insert(int payloadType, int64_t ts, const uint8_t* payload, size_t len);
  AudioDecoder* DecoderFor(int payloadType);
  int64_t Unwrap(uint32_t ts);
  void Produce();
  void Conceal(size_t samples, bool advance);
  // Rebuilds the `gap` samples before `next` from its FEC data; false when
  // it carries none or the gap is not exactly the packet it stands for.
  bool RecoverFromFec(const Packet& next, int64_t gap);
  void ComfortNoise(int16_t* out, size_t samples);
  void AppendDecoded(const int16_t* samples, size_t count, int channels);
  void TrackDelay(int64_t ts, int64_t arrivalMs);
  int BufferedMs() const;
  void MaybeAccelerate();

  const Config config_;
  std::map<int, std::unique_ptr<AudioDecoder>> decoders_;
  std::map<int64_t, Packet> packets_;

  bool haveTimestamp_ = false;
  uint32_t lastTs_ = 0;
  int64_t tsBase_ = 0;  // unwrapped value of lastTs_ minus lastTs_

  bool playing_ = false;
  uint32_t ssrc_ = 0;
  int64_t playTs_ = 0;
  std::deque<int16_t> out_;
  std::vector<int16_t> lastBlock_;   // the last decoded 10 ms
  std::vector<int16_t> decodeBuffer_;
  int64_t concealedRun_ = 0;         // consecutive concealed samples
  int64_t expandedSamples_ = 0;      // concealed without advancing since the last decode
  bool comfortNoise_ = false;
  Packet sid_;                     // the last comfort-noise packet
  std::deque<int16_t> noise_;      // made from it, not yet played
  int lastPayloadType_ = -1;
  int lastPacketSamples_ = 160;

  std::deque<int64_t> relativeDelays_;  // arrival minus media time, ms
  int targetDelayMs_;
  int blocksSinceAccelerate_ = 0;
  int lowWaterMs_ = std::numeric_limits<int>::max();  // least BufferedMs since then
  Stats stats_;
};

}  // namespace tavrin::webrtc
