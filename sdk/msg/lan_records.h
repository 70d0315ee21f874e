// Records of the LAN messages the user interface reads and the SDK sends:
// LocalMsgHeader [msg, cid, mac], FileTransRsp (+ errorNo) and
// FileTransReqMsg (+ first, second), their pack functions and the readers.
// A reader throws MsgBadCast for a non-array or an element of the wrong
// type; a shorter array keeps the preset name and empty fields.
#pragma once

#include <cstdint>
#include <string>
#include <utility>

#include <msgpack/object_fwd.hpp>

#include "sdk/msg/msg_fields.h"

namespace tavrin {

inline constexpr char kDoorbellRing[] = "doorbell_ring";
inline constexpr char kFileTransRsp[] = "file_trans_rsp";
inline constexpr char kFileTransFinishRsp[] = "file_trans_finish_rsp";
inline constexpr char kFileTransStopReq[] = "file_trans_stop_req";
inline constexpr char kFileTransReq[] = "file_trans_req";
inline constexpr char kRetransFileReq[] = "retrans_file_req";
inline constexpr char kRefuseFilesTransReq[] = "refuse_files_trans_req";

struct LocalMsgHeader {
  LocalMsgHeader() = default;
  explicit LocalMsgHeader(std::string name) : msg(std::move(name)) {}
  std::string msg;  // the message name
  std::string cid;  // the device's id
  std::string mac;  // the device's MAC text
  static constexpr auto Fields() {
    return MsgFields(&LocalMsgHeader::msg, &LocalMsgHeader::cid, &LocalMsgHeader::mac);
  }
};

// file_trans_rsp and file_trans_finish_rsp.
struct FileTransRsp : LocalMsgHeader {
  FileTransRsp() = default;
  explicit FileTransRsp(std::string name) : LocalMsgHeader(std::move(name)) {}
  int32_t errorNo = 0;
  static constexpr auto Fields() {
    return MsgFieldsCat(LocalMsgHeader::Fields(), MsgFields(&FileTransRsp::errorNo));
  }
};

// file_trans_req, retrans_file_req and refuse_files_trans_req.
struct FileTransReqMsg : LocalMsgHeader {
  FileTransReqMsg() = default;
  explicit FileTransReqMsg(std::string name) : LocalMsgHeader(std::move(name)) {}
  uint32_t first = 0;
  uint32_t second = 0;
  static constexpr auto Fields() {
    return MsgFieldsCat(LocalMsgHeader::Fields(),
                          MsgFields(&FileTransReqMsg::first, &FileTransReqMsg::second));
  }
};

std::string PackLocalMsg(const LocalMsgHeader& msg);   // 3-element array
std::string PackLocalMsg(const FileTransRsp& msg);     // 4-element array
std::string PackLocalMsg(const FileTransReqMsg& msg);  // 5-element array

// Element 0 of an array as the name; an empty array gives an empty name.
std::string UnpackLocalMsgName(const msgpack::object& obj);
LocalMsgHeader UnpackDoorbellRing(const msgpack::object& obj);
LocalMsgHeader UnpackFileTransStopReq(const msgpack::object& obj);
FileTransRsp UnpackFileTransRsp(const msgpack::object& obj);
FileTransRsp UnpackFileTransFinishRsp(const msgpack::object& obj);

// The answer record as the LAN worker builds it from a datagram, whose
// errorNo is a uint32: its bits are kept as an int32 (2^31 and more become
// negative), so the reader never meets a value it must reject.
FileTransRsp MakeFileTransRsp(const std::string& name, const std::string& cid, uint32_t wireErrorNo);

}  // namespace tavrin
