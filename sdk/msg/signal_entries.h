// Entries nested in the server's answers: arrays without a header, each
// converted element by element with the same strict rules as a message.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "sdk/msg/msg_fields.h"

namespace tavrin {

// 15: one SD-card recording.
struct MsgVideoSegment {
  int32_t start = 0;   // Unix seconds
  int32_t length = 0;  // seconds
  static constexpr auto Fields() { return MsgFields(&MsgVideoSegment::start, &MsgVideoSegment::length); }
};

// 18 and the login answer: one server setting; the value may be missing.
struct MsgServerSetting {
  std::string name;
  int32_t value = 0;
  static constexpr auto Fields() { return MsgFields(&MsgServerSetting::name, &MsgServerSetting::value); }
};

// 1070: one doorbell call.
struct MsgCallerEntry {
  int32_t answered = 0;  // 1 = answered
  int64_t time = 0;
  std::string picture;
  static constexpr auto Fields() {
    return MsgFields(&MsgCallerEntry::answered, &MsgCallerEntry::time, &MsgCallerEntry::picture);
  }
};

// 1043: one system message.
struct MsgSysMsgEntry {
  int32_t msgType = 0;
  std::string title;
  std::string picture;
  int64_t time = 0;
  int32_t os = 0;  // device os code
  static constexpr auto Fields() {
    using E = MsgSysMsgEntry;
    return MsgFields(&E::msgType, &E::title, &E::picture, &E::time, &E::os);
  }
};

// 1035, 1037, and 1066 flattened: one message.
struct MsgMsgEntry {
  int32_t msgType = 0;
  std::string cid;  // or "system"
  std::string userName;
  int32_t time = 0;
  std::string text1;
  std::string text2;
  int32_t number1 = 0;
  std::string text3;
  int32_t value8 = 0;
  int32_t value9 = 0;
  std::string title;
  std::vector<std::string> pictures;
  std::string text4;
  int32_t number2 = 0;
  int32_t os = 0;  // device os code; -1 names no device
  float float15 = 0.0f;
  float float16 = 0.0f;
  float float17 = 0.0f;
  int32_t value18 = 0;
  float float19 = 0.0f;
  static constexpr auto Fields() {
    using E = MsgMsgEntry;
    return MsgFields(&E::msgType, &E::cid, &E::userName, &E::time, &E::text1, &E::text2, &E::number1,
                     &E::text3, &E::value8, &E::value9, &E::title, &E::pictures, &E::text4, &E::number2,
                     &E::os, &E::float15, &E::float16, &E::float17, &E::value18, &E::float19);
  }
};

// One device of a device group.
struct MsgDevEntry {
  std::string cid;
  std::string text1;
  int32_t value2 = 0;
  int32_t value3 = 0;
  std::string text4;  // only whether it is empty is kept
  int32_t os = 0;     // os code
  int32_t netType = 0;
  std::string netName;
  std::string version;
  int32_t hasSdcard = 0;  // non-zero = present
  int32_t sdcardError = 0;
  int32_t value11 = 0;
  float float12 = 0.0f;
  int32_t value13 = 0;
  int64_t value14 = 0;
  int32_t number = 0;
  uint32_t value16 = 0;
  uint8_t value17 = 0;
  static constexpr auto Fields() {
    using E = MsgDevEntry;
    return MsgFields(&E::cid, &E::text1, &E::value2, &E::value3, &E::text4, &E::os, &E::netType,
                     &E::netName, &E::version, &E::hasSdcard, &E::sdcardError, &E::value11, &E::float12,
                     &E::value13, &E::value14, &E::number, &E::value16, &E::value17);
  }
};

// 1029 and the login answer: one device group.
struct MsgDevGroup {
  int32_t value0 = 0;  // not used
  int32_t value1 = 0;
  int32_t value2 = 0;
  int32_t value3 = 0;
  std::string name;
  int32_t value4 = 0;
  std::vector<MsgDevEntry> devices;
  static constexpr auto Fields() {
    using E = MsgDevGroup;
    return MsgFields(&E::value0, &E::value1, &E::value2, &E::value3, &E::name, &E::value4, &E::devices);
  }
};

}  // namespace tavrin
