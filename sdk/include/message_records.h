// Server messages, message summaries, doorbell callers and message deletion
// as they cross the SDK interface.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tavrin {

struct PushMessage {
  int32_t msgType = 0;
  std::string cid;
  std::string userName;
  int32_t time = 0;  // Unix seconds
  std::string text1;
  std::string text2;
  int32_t number1 = 0;
  std::string text3;
  std::string title;
  std::vector<std::string> pictures;
  std::string text4;
  int32_t number2 = 0;
  int32_t pushType = 0;  // device type of the sender
};

// One element of the message list (OnUpdateMessage).
struct MessageSummary {
  int32_t msgType = 0;
  int64_t time = 0;
  std::string cid;
  bool noDevice = false;  // the entry named no device
  int32_t deviceType = 0;  // valid when noDevice is false
  int32_t number = 0;
  std::string text;
};

struct DoorBellCallerInfo {
  std::string cid;
  int32_t time = 0;  // Unix seconds
  std::string picture;
  bool answered = false;
};

// Built by the user interface for DelMsgByCid and by the SDK for
// OnUpdateDelMsg.
struct DelMsgInfo {
  std::string cid;
  std::vector<int64_t> times;
  bool deleteFlag = false;
};

}  // namespace tavrin
