// Record layouts used by the codec tests, shaped like real signalling
// messages (a 21-element login request, a list of device entries, a LAN
// request without header).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "sdk/msg/msg_fields.h"

namespace tavrin::testing {

struct LoginLikeReq : MsgHeader {
  LoginLikeReq() : MsgHeader(1012) {}
  int32_t zero = 0;
  std::string user, password;
  int32_t one = 1;
  std::string version, text1, text4;
  int32_t number1 = 0;
  std::string text2;
  int64_t time = 0;
  std::string text5, text3, e15;
  int32_t number2 = 0;
  std::string e17, e18, session, e20;
  static constexpr auto Fields() {
    using R = LoginLikeReq;
    return MsgFields(&R::zero, &R::user, &R::password, &R::one, &R::version, &R::text1, &R::text4,
                     &R::number1, &R::text2, &R::time, &R::text5, &R::text3, &R::e15, &R::number2,
                     &R::e17, &R::e18, &R::session, &R::e20);
  }
};

struct DevEntry {
  std::string cid;
  int32_t os = 0;
  bool online = false;
  uint8_t level = 0;
  float ratio = 0;
  static constexpr auto Fields() {
    return MsgFields(&DevEntry::cid, &DevEntry::os, &DevEntry::online, &DevEntry::level,
                     &DevEntry::ratio);
  }
};

struct DevListRsp : MsgHeader {
  DevListRsp() : MsgHeader(1029) {}
  int32_t ret = 0;
  std::string text;
  std::vector<DevEntry> devs;
  static constexpr auto Fields() {
    return MsgFields(&DevListRsp::ret, &DevListRsp::text, &DevListRsp::devs);
  }
};

struct DelMsgReq : MsgHeader {
  DelMsgReq() : MsgHeader(1044) {}
  std::string cid;
  std::vector<int64_t> times;
  int32_t deleteFlag = 0;
  static constexpr auto Fields() {
    return MsgFields(&DelMsgReq::cid, &DelMsgReq::times, &DelMsgReq::deleteFlag);
  }
};

// A LAN record: no MsgHeader, the name is element 0.
struct FileTransReq {
  std::string msg = "file_trans_req";
  std::string cid, mac;
  uint32_t first = 0, second = 0;
  static constexpr auto Fields() {
    return MsgFields(&FileTransReq::msg, &FileTransReq::cid, &FileTransReq::mac,
                     &FileTransReq::first, &FileTransReq::second);
  }
};

// One-field payload records for conversion tests.
template <class T>
struct OneField : MsgHeader {
  T value{};
  static constexpr auto Fields() { return MsgFields(&OneField::value); }
};

}  // namespace tavrin::testing
