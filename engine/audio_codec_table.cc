/*
 * Holds the codec table and the look-ups and factories built on it. A send codec goes through
 * FindSendCodecRow, which matches payload type and name (without case) to a row. It then demands
 * that row's clock rate, one of its allowed packet sizes and a fitting channel count.
 * CreateAudioEncoder turns the matched row and the codec's own values into a codec-specific
 * encoder config. A received payload type maps to a row whose decoderType picks the object
 * CreateAudioDecoder builds. The jitter buffer's decoder types are checked and given rates by
 * plain number ranges, apart from the rows.
 */
#include "engine/audio_codec_table.h"

#include <strings.h>

#include <cstring>

#include "engine/audio_decoder_cng.h"
#include "engine/audio_decoder_g729.h"
#include "engine/audio_decoder_ilbc.h"
#include "engine/audio_encoder_g729.h"
#include "engine/audio_encoder_ilbc.h"
#include "engine/audio_decoder_opus.h"
#include "engine/audio_encoder_opus.h"
#include "engine/audio_decoder_pcm.h"
#include "engine/audio_encoder_pcm.h"

namespace tavrin::webrtc {
namespace {

// Fields run payload type, name, clock rate, default packet samples, channels, default bit/s,
// allowed packet samples, stereoAllowed, decoder type. At 8 kHz the sizes 80…480 are 10…60 ms. The
// extra last entry is the "Null" end marker, which the searches below never reach.
constexpr AcmCodecRow kRows[kAcmCodecCount + 1] = {
    {0, "PCMU", 8000, 160, 1, 64000, {80, 160, 240, 320, 400, 480}, true, kDecoderPCMu},
    {8, "PCMA", 8000, 160, 1, 64000, {80, 160, 240, 320, 400, 480}, true, kDecoderPCMa},
    {110, "PCMU", 8000, 160, 2, 64000, {80, 160, 240, 320, 400, 480}, true, kDecoderPCMu_2ch},
    {118, "PCMA", 8000, 160, 2, 64000, {80, 160, 240, 320, 400, 480}, true, kDecoderPCMa_2ch},
    {102, "ILBC", 8000, 240, 1, 13300, {160, 240, 320, 480, 0, 0}, false, kDecoderILBC},
    {18, "G729", 8000, 160, 1, 8000, {160, 0, 0, 0, 0, 0}, false, kDecoderG729},
    {120, "opus", 8000, 160, 1, 16000, {80, 160, 320, 480, 0, 0}, true, kDecoderOpus},
    {13, "CN", 8000, 240, 1, 0, {240, 0, 0, 0, 0, 0}, false, kDecoderCNGnb},
    {98, "CN", 16000, 480, 1, 0, {480, 0, 0, 0, 0, 0}, false, kDecoderCNGwb},
    {99, "CN", 32000, 960, 1, 0, {960, 0, 0, 0, 0, 0}, false, kDecoderCNGswb32kHz},
    {127, "red", 8000, 0, 1, 0, {0, 0, 0, 0, 0, 0}, false, kDecoderRED},
    {-1, "Null", -1, -1, -1, -1, {0, 0, 0, 0, 0, 0}, false, -1},
};

// Zero entries only pad the fixed-size array and never match, so a packet size of 0 is refused
// even for the all-zero "red" row.
bool SizeAllowed(const AcmCodecRow& row, int samples) {
  for (int s : row.allowedPacketSamples)
    if (s != 0 && s == samples) return true;
  return false;
}

}  // namespace

CodecInst MakeCodecInst(int pltype, const char* name, int plfreq, int pacsize, int channels, int rate) {
  CodecInst c;
  c.pltype = pltype;
  // Copies at most 31 characters, and plname starts zeroed, so the name stays terminated; longer
  // names are cut.
  std::strncpy(c.plname, name, sizeof c.plname - 1);
  c.plfreq = plfreq;
  c.pacsize = pacsize;
  c.channels = channels;
  c.rate = rate;
  return c;
}

const AcmCodecRow* AcmCodecTable() { return kRows; }

bool NetEqDecoderSupported(int type) {
  // Types 5 to 18 are refused; 19 to 28 include RED, telephone events and arbitrary, which
  // CreateAudioDecoder gives no object.
  return (type >= 0 && type <= 4) || (type >= 19 && type <= 28);
}

int NetEqDecoderSampleRate(int type) {
  switch (type) {
    // Types 20, 21 and 26 are supported but fall to the default below and get -1.
    case 0: case 1: case 2: case 3: case 4: case 19: case 22: case 27: case 28: return 8000;
    case 23: return 16000;
    // Type 25, the 48 kHz comfort noise type, reports 32000 as well.
    case 24: case 25: return 32000;
    default: return -1;
  }
}

std::unique_ptr<AudioDecoder> CreateAudioDecoder(int type) {
  switch (type) {
    case kDecoderPCMu: return std::make_unique<AudioDecoderPcm>(G711Law::kUlaw, 1);
    case kDecoderPCMa: return std::make_unique<AudioDecoderPcm>(G711Law::kAlaw, 1);
    case kDecoderPCMu_2ch: return std::make_unique<AudioDecoderPcm>(G711Law::kUlaw, 2);
    case kDecoderPCMa_2ch: return std::make_unique<AudioDecoderPcm>(G711Law::kAlaw, 2);
    case kDecoderILBC: return std::make_unique<AudioDecoderIlbc>();
    case kDecoderG729: return std::make_unique<AudioDecoderG729>();
    case kDecoderCNGnb:
    case kDecoderCNGwb:
    case kDecoderCNGswb32kHz:
    // All comfort noise types share one decoder, whose output is 8 kHz whatever the type's rate.
    case kDecoderCNGswb48kHz: return std::make_unique<AudioDecoderCng>();
    case kDecoderOpus:
    // Mono and stereo Opus get the same decoder object.
    case kDecoderOpus_2ch: return std::make_unique<AudioDecoderOpus>();
    default: return nullptr;
  }
}

const AcmCodecRow* FindRowByPayloadType(int payloadType) {
  // Stops before the "Null" row. Payload types in the table are distinct, so at most one row
  // matches.
  for (int i = 0; i < kAcmCodecCount; ++i)
    if (kRows[i].payloadType == payloadType) return &kRows[i];
  return nullptr;
}

const AcmCodecRow* FindSendCodecRow(const CodecInst& codec) {
  for (int i = 0; i < kAcmCodecCount; ++i) {
    const AcmCodecRow& row = kRows[i];
    // Names compare without case over at most the 32 bytes of plname.
    if (row.payloadType != codec.pltype || strncasecmp(row.name, codec.plname, sizeof codec.plname) != 0)
      continue;
    // The first row with this payload type and name decides alone: a wrong rate or size fails here
    // without looking at later rows.
    if (row.rateHz != codec.plfreq || !SizeAllowed(row, codec.pacsize)) return nullptr;
    // A mono row with stereoAllowed also takes 2 channels. PCMU at payload type 0 with 2 channels
    // passes, while G.729 with 2 channels fails.
    const bool channelsOk = codec.channels == row.channels || (row.stereoAllowed && codec.channels == 2 && row.channels == 1);
    return channelsOk ? &row : nullptr;
  }
  return nullptr;
}

bool CodecNameHasObject(const std::string& name) {
  // Compares without case against the five codecs CreateAudioEncoder builds.
  for (const char* n : {"PCMU", "PCMA", "ILBC", "G729", "opus"})
    if (strcasecmp(n, name.c_str()) == 0) return true;
  return false;
}

std::unique_ptr<AudioEncoder> CreateAudioEncoder(const CodecInst& codec) {
  const AcmCodecRow* row = FindSendCodecRow(codec);
  if (row == nullptr) return nullptr;
  const std::string name = row->name;
  // Every sendable row runs at 8 kHz, 8 samples per ms, so 160 samples give 20 ms and 480 give 60
  // ms.
  const int frameMs = codec.pacsize / 8;
  if (name == "PCMU" || name == "PCMA") {
    AudioEncoderPcm::Config config;
    config.law = name == "PCMU" ? G711Law::kUlaw : G711Law::kAlaw;
    config.frameSizeMs = frameMs;
    config.numChannels = codec.channels;
    config.payloadType = codec.pltype;
    return std::make_unique<AudioEncoderPcm>(config);
  }
  if (name == "G729") {
    AudioEncoderG729::Config config;
    config.frameSizeMs = frameMs;
    config.numChannels = codec.channels;
    config.payloadType = codec.pltype;
    return std::make_unique<AudioEncoderG729>(config);
  }
  if (name == "opus") {
    AudioEncoderOpus::Config config;
    config.frameSizeMs = frameMs;
    config.numChannels = codec.channels;
    config.payloadType = codec.pltype;
    // A rate of 0 or less takes the row's default, 16000 bit/s for Opus.
    config.bitrateBps = codec.rate > 0 ? codec.rate : row->rateBps;
    // Mono streams are tuned for speech and stereo streams for general audio.
    config.application = codec.channels == 1 ? AudioEncoderOpus::kVoip : AudioEncoderOpus::kAudio;
    return std::make_unique<AudioEncoderOpus>(config);
  }
  if (name == "ILBC") {
    AudioEncoderIlbc::Config config;
    // Only the frame size and payload type reach the iLBC encoder; the codec's rate and channels
    // do not.
    config.frameSizeMs = frameMs;
    config.payloadType = codec.pltype;
    return std::make_unique<AudioEncoderIlbc>(config);
  }
  return nullptr;  // CN and RED (never sent)
}

}  // namespace tavrin::webrtc
