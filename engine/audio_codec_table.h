// The voice engine's codec table: the codecs it lists, which send codecs it
// accepts (payload type, name, rate, packet size and channels must match a
// row, the packet size one of the row's allowed sizes), the decoder types of
// the jitter buffer with their sampling rates, and the factories for both.
// Every payload type of the table is received without set-up.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "engine/audio_decoder.h"
#include "engine/audio_encoder.h"

namespace tavrin::webrtc {

// The engine's codec record: payload type, name, clock rate (Hz), packet
// size (samples), channels, rate (bit/s).
struct CodecInst {
  int pltype = -1;
  char plname[32] = {};
  int plfreq = 0;
  int pacsize = 0;
  int channels = 0;
  int rate = 0;
};

CodecInst MakeCodecInst(int pltype, const char* name, int plfreq, int pacsize, int channels, int rate);

struct AcmCodecRow {
  int payloadType;
  const char* name;
  int rateHz;
  int packetSamples;
  int channels;
  int rateBps;
  int allowedPacketSamples[6];  // 0-terminated
  bool stereoAllowed;
  int decoderType;
};

// The rows in order, ended by the "Null" row with all numbers -1.
inline constexpr int kAcmCodecCount = 11;
const AcmCodecRow* AcmCodecTable();

// The decoder types of the jitter buffer (G.729 sits after the G.722 types).
enum NetEqDecoder {
  kDecoderPCMu = 0,
  kDecoderPCMa = 1,
  kDecoderPCMu_2ch = 2,
  kDecoderPCMa_2ch = 3,
  kDecoderILBC = 4,
  kDecoderG729 = 19,
  kDecoderRED = 20,
  kDecoderAVT = 21,
  kDecoderCNGnb = 22,
  kDecoderCNGwb = 23,
  kDecoderCNGswb32kHz = 24,
  kDecoderCNGswb48kHz = 25,
  kDecoderArbitrary = 26,
  kDecoderOpus = 27,
  kDecoderOpus_2ch = 28,
};

bool NetEqDecoderSupported(int type);
// 8000, 16000 or 32000 by type; -1 for types that are not supported.
int NetEqDecoderSampleRate(int type);
// A decoder object for the type; nullptr for RED, telephone events and
// arbitrary (handled by the jitter buffer itself) and for unsupported types.
std::unique_ptr<AudioDecoder> CreateAudioDecoder(int type);

// The row a received payload type belongs to; nullptr when none.
const AcmCodecRow* FindRowByPayloadType(int payloadType);
// The row a send codec names, with its packet size and channels allowed;
// nullptr otherwise.
const AcmCodecRow* FindSendCodecRow(const CodecInst& codec);
// Whether the table's codec creation gives the name a codec object.
bool CodecNameHasObject(const std::string& name);

// The encoder for a send codec, or nullptr when the engine cannot send it:
// not in the table, a size the row does not allow, or comfort noise or RED
// (never sent).
std::unique_ptr<AudioEncoder> CreateAudioEncoder(const CodecInst& codec);

}  // namespace tavrin::webrtc
