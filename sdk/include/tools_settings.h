// ToolsSettings: the limits and addresses of the SDK's HTTP service (its
// requests, its local file server and the issue tracker it files to).
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>

namespace tavrin {

struct ToolsSettings {
  // The file server's address: the local machine only unless set to
  // "0.0.0.0", which serves every network the machine is on.
  std::string listenAddress = "127.0.0.1";
  std::chrono::milliseconds getTimeout{30000};   // whole GET
  std::chrono::milliseconds postTimeout{60000};  // whole POST
  std::chrono::milliseconds connectTimeout{10000};
  size_t headBudget = 64 * 1024;
  // A 200 body of declared size over this fails (-1); one of unknown size
  // is kept up to kUnknownSizeBodyCap bytes.
  uint64_t maxBodyBytes = 8ull << 20;
  // The issue tracker: CreateIssue refuses while the host is empty; the key
  // goes into "X-Redmine-API-Key" when not empty.
  std::string issueTrackerHost;
  uint16_t issueTrackerPort = 82;
  std::string issueTrackerKey;
};

inline constexpr size_t kUnknownSizeBodyCap = 65536;

}  // namespace tavrin
