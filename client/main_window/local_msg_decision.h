// The main window's handling of LAN messages, split so that no UI state is
// needed to test it. Each datagram is unpacked on its own (a cut datagram
// never glues onto the next sender's bytes) with the stream unpacker's
// size and depth limits; objects that are not arrays of the expected shape
// are dropped with a log line instead of throwing on the LAN thread. The
// decision what to post is taken on the user-interface thread, where the
// device list and the history window are read.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ui/window_message.h"

namespace tavrin {

// One LAN message the main window acts on.
struct LocalMsg {
  enum class Kind { kFileTransRsp, kFileTransFinishRsp, kFileTransStopReq, kDoorbellRing };
  Kind kind = Kind::kFileTransRsp;
  std::string cid;     // the sending device (the header's caller)
  int32_t result = 0;  // file_trans_rsp / file_trans_finish_rsp only
};

// LAN thread: the messages of one datagram, in order. Names are compared
// exactly; other names, non-arrays, elements of the wrong type and bytes
// after a parse error are dropped (logged).
std::vector<LocalMsg> UnpackLocalDatagram(std::string_view data);

// A message for the history window: wParam is a heap copy of `text`
// ("<cid>_<sender ip>"), lParam `lParam`.
struct HistoryPost {
  ui::UINT msg = 0;
  std::string text;
  ui::LPARAM lParam = 0;
};

// UI thread: what one message leads to. `knownDevice`: the cid is in the
// account's device list; `historyWindow`: the history window exists. A
// doorbell ring never leads to anything (calls are shown only when they come
// through the server).
std::optional<HistoryPost> DecideLocalMsg(const LocalMsg& msg, const std::string& senderIp, bool knownDevice,
                                          bool historyWindow);

}  // namespace tavrin
