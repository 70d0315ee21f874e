// Packing and unpacking of the message header alone.
#include "sdk/msg/msg_header.h"

#include "sdk/msg/msg_fields.h"

namespace tavrin {

std::string PackMsgHeader(const MsgHeader& header) { return PackMsg<MsgHeader>(header); }

MsgHeader UnpackMsgHeader(const msgpack::object& obj) { return UnpackMsg<MsgHeader>(obj); }

}  // namespace tavrin
