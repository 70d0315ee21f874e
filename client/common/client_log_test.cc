// The client's log: its lines carry the caller's own file and line, through
// a file's helpers too (warnings and errors carry the place), unless a
// test's sink takes them.
#include "client/common/client_log.h"

#include <gtest/gtest.h>

#include <string>

#include "base/log_test_support.h"

namespace tavrin {
namespace {

void Helper(const std::string& text, int line = __builtin_LINE()) {
  ClientLog(ClientLogSeverity::kWarning, __FILE__, text, line);
}

class ClientLogTest : public testing::LogTest {};

TEST_F(ClientLogTest, LinesNameTheCallersFileAndLine) {
  const auto lines = Capture();
  const int direct = __LINE__ + 1;
  ClientLog(ClientLogSeverity::kError, __FILE__, "direct");
  const int helped = __LINE__ + 1;
  Helper("through a helper");
  const std::vector<std::string> got = lines->Lines();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_NE(got[0].find("client_log_test.cc:" + std::to_string(direct) + ")"), std::string::npos) << got[0];
  EXPECT_NE(got[0].find("direct"), std::string::npos);
  EXPECT_NE(got[1].find("client_log_test.cc:" + std::to_string(helped) + ")"), std::string::npos) << got[1];
}

}  // namespace
}  // namespace tavrin
