// The camera side of history playback: what a camera reads of the client's
// requests (9 audio switches, 11 play from a time, 14 list recordings) and
// what it answers (13 playback status, 15 recording list). The records are
// the client's own (signal_requests.h, signal_answers.h) except 11, whose
// time a camera reads as a 32-bit number: its recordings are indexed by
// 32-bit Unix seconds, so a larger time does not convert (MsgBadCast).
#pragma once

#include <cstdint>
#include <string>

#include <msgpack/object_fwd.hpp>

#include "sdk/msg/signal_answers.h"
#include "sdk/msg/signal_requests.h"

namespace tavrin {

// History status codes of message 13.
enum HistoryStatusCode : int32_t {
  kHistoryPosition = 0,     // the time value is the playback position
  kHistoryNoRecording = 1,  // none at or after the time, or the last one ended
  kHistoryReadError = 2,    // a recording failed to read
  kHistoryNoDirectory = 3,  // no recording directory
};

// 11 as a camera reads it.
struct MsgPlayVideoByTime : MsgHeader {
  MsgPlayVideoByTime() : MsgHeader(kMsgPlayVideoByTime) {}
  int32_t time = 0;  // Unix seconds
  static constexpr auto Fields() { return MsgFields(&MsgPlayVideoByTime::time); }
};

// Readers: the record, or MsgBadCast for an element of the wrong type.
MsgAudioSetting UnpackAudioSetting(const msgpack::object& obj);
MsgPlayVideoByTime UnpackPlayVideoByTime(const msgpack::object& obj);
MsgHeader UnpackGetVideoList(const msgpack::object& obj);

// [13, caller, callee, time value, code]; the time value is 0 unless the
// code is kHistoryPosition.
std::string PackHistoryStatus(const std::string& caller, const std::string& callee,
                              int32_t timeValue, int32_t code);
// [15, caller, callee, [[start, length], ...]].
std::string PackVideoList(const MsgVideoList& msg);

}  // namespace tavrin
