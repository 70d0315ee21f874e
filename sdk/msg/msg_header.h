// The header every signalling message starts with: [msgId, caller, callee].
// Message records derive from MsgHeader and append their payload fields; see
// msg_fields.h for how a record declares its layout.
#pragma once

#include <cstdint>
#include <string>

#include "sdk/msg/msg_convert.h"

namespace tavrin {

struct MsgHeader {
  MsgHeader() = default;
  explicit MsgHeader(int32_t id) : msgId(id) {}
  MsgHeader(const MsgHeader&) = default;
  MsgHeader(MsgHeader&&) = default;
  MsgHeader& operator=(const MsgHeader&) = default;
  MsgHeader& operator=(MsgHeader&&) = default;
  virtual ~MsgHeader() = default;

  int32_t msgId = 0;
  std::string caller;  // raw bytes, copied unchanged
  std::string callee;  // raw bytes, copied unchanged
};

// Packs only the three header elements (a 3-element array), whatever record
// the header belongs to.
std::string PackMsgHeader(const MsgHeader& header);

// Converts elements 0 to 2 of a received message. Throws MsgBadCast (a
// msgpack::type_error) when obj is not an array or an element does not fit.
MsgHeader UnpackMsgHeader(const msgpack::object& obj);

}  // namespace tavrin
