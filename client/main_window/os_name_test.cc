// Tests of GetOsName: name and word size from uname, and the log line.
#include "client/main_window/os_name.h"

#include <gtest/gtest.h>
#include <sys/utsname.h>

#include <cstring>
#include <vector>

#include "client/common/client_log.h"

namespace tavrin {
namespace {

// The lines the sink captured; cleared at the start of the test that installs it.
std::vector<std::string> g_lines;
void CaptureSink(ClientLogSeverity, const char*, const std::string& text) { g_lines.push_back(text); }

TEST(OsNameTest, NameAndWordSizeFromUname) {
  utsname info{};
  std::strcpy(info.sysname, "Linux");
  std::strcpy(info.release, "6.1.0-18-amd64");
  EXPECT_EQ(OsNameFromUname(info), "Linux 6.1.0-18-amd64");
  utsname empty{};
  EXPECT_EQ(OsNameFromUname(empty), "Linux");
  const std::pair<const char*, int> machines[] = {{"x86_64", 64}, {"aarch64", 64}, {"ppc64le", 64},
                                                  {"riscv64", 64}, {"s390x", 64},  {"i686", 32},
                                                  {"armv7l", 32},  {"", 32}};
  for (const auto& [machine, bits] : machines) EXPECT_EQ(WordSizeFromMachine(machine), bits) << machine;
}

TEST(OsNameTest, LogsSysVersionAndNeverRefuses) {
  g_lines.clear();
  // The previous sink is put back right after the call, so only GetOsName's own line is captured
  // and later tests log as before.
  auto previous = SetClientLogSink(&CaptureSink);
  const std::string name = GetOsName();
  SetClientLogSink(previous);
  // Exactly one line: GetOsName logs once, whether or not uname succeeds.
  ASSERT_EQ(g_lines.size(), 1u);
  EXPECT_EQ(g_lines[0], "SysVersion: " + name);
  // These two checks hold only on a 64-bit Linux host whose uname gives a non-empty release.
  EXPECT_EQ(name.rfind("Linux ", 0), 0u);
  EXPECT_EQ(name.substr(name.size() - 3), "_64");
}

}  // namespace
}  // namespace tavrin
