// Pack functions and readers of the client-side LAN records.
#include "sdk/msg/lan_records.h"

#include <msgpack/object.hpp>

namespace tavrin {

std::string PackLocalMsg(const LocalMsgHeader& msg) { return PackMsg(msg); }
std::string PackLocalMsg(const FileTransRsp& msg) { return PackMsg(msg); }
std::string PackLocalMsg(const FileTransReqMsg& msg) { return PackMsg(msg); }

std::string UnpackLocalMsgName(const msgpack::object& obj) {
  // Throws the same bad cast as the record readers; the test expects the "bad cast" text.
  if (obj.type != msgpack::type::ARRAY) ThrowBadCast();
  std::string name;
  // Only element 0 is converted, and a nil or non-string element there throws.
  if (obj.via.array.size > 0) MsgConvert(obj.via.array.ptr[0], name);
  return name;
}

LocalMsgHeader UnpackDoorbellRing(const msgpack::object& obj) {
  // The preset name survives a shorter array: an empty array gives msg "doorbell_ring" with empty
  // cid and mac.
  return UnpackMsg(obj, LocalMsgHeader(kDoorbellRing));
}
LocalMsgHeader UnpackFileTransStopReq(const msgpack::object& obj) {
  return UnpackMsg(obj, LocalMsgHeader(kFileTransStopReq));
}
FileTransRsp UnpackFileTransRsp(const msgpack::object& obj) { return UnpackMsg(obj, FileTransRsp(kFileTransRsp)); }
FileTransRsp UnpackFileTransFinishRsp(const msgpack::object& obj) {
  return UnpackMsg(obj, FileTransRsp(kFileTransFinishRsp));
}

FileTransRsp MakeFileTransRsp(const std::string& name, const std::string& cid, uint32_t wireErrorNo) {
  FileTransRsp rsp(name);
  rsp.cid = cid;
  // For example, 4294967295 becomes -1 and 0x80000000 becomes INT32_MIN.
  rsp.errorNo = static_cast<int32_t>(wireErrorNo);  // two's complement bits kept
  return rsp;
}

}  // namespace tavrin
