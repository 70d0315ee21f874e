/*
 * Turns one LAN datagram into LocalMsg values and decides what each one posts to the history
 * window. UnpackLocalDatagram rejects oversized input and feeds the bytes to a fresh
 * MsgStreamUnpacker. It reads objects in order until the bytes run out or a parse error stops it,
 * and hands each object to ReadLocalMsg to check its shape. DecideLocalMsg then filters each
 * message by cid, device list, kind and history window. Rejections that a LAN host can cause at
 * will are logged through static LogSamplers, so a flood of junk yields only sampled lines.
 */
#include "client/main_window/local_msg_decision.h"

#include <msgpack/object.hpp>

#include "base/log_sampler.h"
#include "base/logging.h"
#include "client/common/window_messages.h"
#include "sdk/msg/lan_records.h"
#include "sdk/msg/msg_stream_unpacker.h"

namespace tavrin {
namespace {

// Prefix of every unpack log line; the tests count lines by "LocalMsg: not an array" and
// "LocalMsg: bad cast".
constexpr char kTag[] = "LocalMsg: ";
// A LAN datagram is at most this long; one value never exceeds it.
constexpr size_t kMaxDatagramBytes = 65536;

// Leaves `out` untouched unless the object is a msgpack string; the bytes are copied by length,
// not up to a NUL.
bool ReadText(const msgpack::object& o, std::string* out) {
  if (o.type != msgpack::type::STR) return false;
  out->assign(o.via.str.ptr, o.via.str.size);
  return true;
}

bool ReadInt(const msgpack::object& o, int32_t* out) {
  if (o.type == msgpack::type::POSITIVE_INTEGER) {
    // Values above INT32_MAX are refused rather than wrapped: 3000000000 returns false.
    if (o.via.u64 > static_cast<uint64_t>(INT32_MAX)) return false;
    *out = static_cast<int32_t>(o.via.u64);
    return true;
  }
  if (o.type == msgpack::type::NEGATIVE_INTEGER) {
    // Likewise a negative value below INT32_MIN is refused, never truncated.
    if (o.via.i64 < INT32_MIN) return false;
    *out = static_cast<int32_t>(o.via.i64);
    return true;
  }
  return false;
}

// Exact, case-sensitive match: "FILE_TRANS_RSP" and the prefix "file_trans" both give nullopt.
std::optional<LocalMsg::Kind> KindOf(const std::string& name) {
  if (name == kFileTransRsp) return LocalMsg::Kind::kFileTransRsp;
  if (name == kFileTransFinishRsp) return LocalMsg::Kind::kFileTransFinishRsp;
  if (name == kFileTransStopReq) return LocalMsg::Kind::kFileTransStopReq;
  if (name == kDoorbellRing) return LocalMsg::Kind::kDoorbellRing;
  return std::nullopt;
}

// The header [msg, caller, callee, ...]: a shorter array leaves the missing
// texts empty; the answers carry an int as the fourth element.
std::optional<LocalMsg> ReadLocalMsg(const msgpack::object& o) {
  if (o.type != msgpack::type::ARRAY) {
    static LogSampler notArrayLog;  // any LAN host can send these at will
    TAVRIN_LOG_SAMPLED(LS_ERROR, notArrayLog) << kTag << "not an array, dropped";
    return std::nullopt;
  }
  const auto& array = o.via.array;
  std::string texts[3];
  // Reads at most the first three elements; any beyond the array's size stay empty, so a
  // one-element array yields an empty cid that DecideLocalMsg refuses. The third text is
  // type-checked but not kept.
  for (uint32_t i = 0; i < 3 && i < array.size; ++i) {
    if (!ReadText(array.ptr[i], &texts[i])) {
      static LogSampler badTextLog;
      TAVRIN_LOG_SAMPLED(LS_ERROR, badTextLog) << kTag << "bad cast, dropped";
      return std::nullopt;
    }
  }
  const auto kind = KindOf(texts[0]);
  // An unknown name is dropped without a log line.
  if (!kind) return std::nullopt;
  LocalMsg msg;
  msg.kind = *kind;
  msg.cid = std::move(texts[1]);
  const bool answer = *kind == LocalMsg::Kind::kFileTransRsp || *kind == LocalMsg::Kind::kFileTransFinishRsp;
  // Only the two answers read a result; without a fourth element it stays 0, and a non-int fourth
  // element drops the whole message. Elements past the fourth are ignored.
  if (answer && array.size > 3 && !ReadInt(array.ptr[3], &msg.result)) {
    static LogSampler badResultLog;
    TAVRIN_LOG_SAMPLED(LS_ERROR, badResultLog) << kTag << "bad cast, dropped";
    return std::nullopt;
  }
  return msg;
}

}  // namespace

std::vector<LocalMsg> UnpackLocalDatagram(std::string_view data) {
  std::vector<LocalMsg> out;
  // Checked before feeding, so the unpacker never holds more than one maximal datagram.
  if (data.size() > kMaxDatagramBytes) {
    TAVRIN_LOG(LS_ERROR) << kTag << "datagram of " << data.size() << " bytes dropped";
    return out;
  }
  // A new unpacker per call means the leftover bytes of a cut datagram die with it and can't join
  // the next datagram.
  MsgStreamUnpacker unpacker(kMaxDatagramBytes);
  unpacker.Feed(data.data(), data.size());
  msgpack::object_handle handle;
  for (;;) {
    const MsgDecodeStatus status = unpacker.Next(handle);
    if (status == MsgDecodeStatus::kNeedMore) {
      // kNeedMore with bytes still buffered means a trailing partial object; with nothing buffered
      // it is the normal end.
      if (unpacker.buffered() != 0) TAVRIN_LOG(LS_ERROR) << kTag << "cut message dropped";
      break;
    }
    // Any other status is a parse error: objects already read are kept, and the rest of the
    // datagram is dropped.
    if (status != MsgDecodeStatus::kObject) {
      TAVRIN_LOG(LS_ERROR) << kTag << "invalid msgpack data at byte " << unpacker.errorOffset();
      break;
    }
    // Objects of the wrong shape are skipped, and the loop goes on with the next object.
    if (auto msg = ReadLocalMsg(handle.get())) out.push_back(std::move(*msg));
  }
  return out;
}

// The checks run in a fixed order: cid first, then known device, then kind, then history window.
// So a doorbell ring from an unknown device returns before its log line, while one from a known
// device is logged even when no history window exists.
std::optional<HistoryPost> DecideLocalMsg(const LocalMsg& msg, const std::string& senderIp, bool knownDevice,
                                          bool historyWindow) {
  // Any LAN host can send these as often as it likes.
  static LogSampler noCidLog, bellLog;
  if (msg.cid.empty()) {
    TAVRIN_LOG_SAMPLED(LS_ERROR, noCidLog) << "cid is empty.";
    return std::nullopt;
  }
  if (!knownDevice) return std::nullopt;
  HistoryPost post;
  switch (msg.kind) {
    case LocalMsg::Kind::kDoorbellRing:
      TAVRIN_LOG_SAMPLED(LS_ERROR, bellLog) << "not from server, ignore this bell call. ";
      return std::nullopt;
    case LocalMsg::Kind::kFileTransRsp:
      post.msg = WM_FILE_TRANS_RSP;
      // A negative result such as -3 keeps its sign in lParam, as the tests expect.
      post.lParam = static_cast<ui::LPARAM>(msg.result);
      break;
    case LocalMsg::Kind::kFileTransFinishRsp:
      post.msg = WM_FILE_TRANS_FINISH_RSP;
      post.lParam = static_cast<ui::LPARAM>(msg.result);
      break;
    case LocalMsg::Kind::kFileTransStopReq:
      post.msg = WM_FILE_TRANS_STOP_REQ;
      // A stop request carries no result, so lParam stays 0.
      break;
  }
  if (!historyWindow) return std::nullopt;
  post.text = msg.cid + "_" + senderIp;
  return post;
}

}  // namespace tavrin
