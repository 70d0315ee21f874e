// Small records carried by single callbacks: version answer, SD-card history,
// HTTP result, robot message and the call reports.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tavrin {

struct VersionInfo {
  int32_t extraValue = 0;
  std::string version;  // the new version
  std::string url;      // its download address
  std::string extraText;
};

struct HistoryError {
  int64_t time = 0;
  int32_t code = 0;
};

struct VideoSegment {
  int64_t start = 0;   // Unix seconds
  int32_t length = 0;  // seconds
};

struct HttpResult {
  int32_t status = 0;
  int32_t requestId = 0;
  std::string body;
};

// Argument of RobotSendMsg and of OnRobotTransmitMsg.
struct RobotMsg {
  std::vector<std::string> targets;
  bool ack = false;  // an acknowledgement is wanted
  int32_t sn = 0;
  std::string text;
};

struct RtcpStats {
  uint32_t frameRate = 0;
  uint32_t bitRate = 0;  // kbit/s
  uint32_t receivedBytes = 0;
  uint32_t remoteNtpTime = 0;  // Unix seconds
};

struct PeerCode {
  std::string peer;
  int32_t code = 0;
};

struct PeerResolution {
  std::string peer;
  int32_t width = 0;
  int32_t height = 0;
};

}  // namespace tavrin
