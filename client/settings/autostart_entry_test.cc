// Tests of the autostart entry: where it goes, how the program path is
// quoted, and that writing and removing it leave no stray files.
#include "client/settings/autostart_entry.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "client/testing/test_temp_dir.h"

namespace tavrin {
namespace {

namespace fs = std::filesystem;

// Each case sets or unsets both variables. A relative XDG_CONFIG_HOME falls back to HOME, and with
// neither variable the path is empty.
TEST(AutostartEntry, PathFollowsTheEnvironment) {
  const struct {
    const char* config;
    const char* home;
    const char* path;
  } cases[] = {
      {"/x/cfg", "/home/u", "/x/cfg/autostart/Tavrin.desktop"},
      {nullptr, "/home/u", "/home/u/.config/autostart/Tavrin.desktop"},
      {"relative/cfg", "/home/u", "/home/u/.config/autostart/Tavrin.desktop"},
      {nullptr, nullptr, ""},
  };
  // HOME is restored after the loop, but XDG_CONFIG_HOME is left unset rather than restored.
  const std::string savedHome = std::getenv("HOME") ? std::getenv("HOME") : "";
  for (const auto& c : cases) {
    c.config ? ::setenv("XDG_CONFIG_HOME", c.config, 1) : ::unsetenv("XDG_CONFIG_HOME");
    c.home ? ::setenv("HOME", c.home, 1) : ::unsetenv("HOME");
    EXPECT_EQ(AutostartEntryPath(), c.path);
  }
  ::unsetenv("XDG_CONFIG_HOME");
  ::setenv("HOME", savedHome.c_str(), 1);
}

// Expected strings are C++ literals, so every backslash is doubled once more. For example, the $
// case expects the file to hold \\$: the Exec backslash, then doubled by the string-value escape.
TEST(AutostartEntry, ExecQuotesReservedCharactersAndEscapesPercent) {
  const struct {
    const char* program;
    const char* exec;
  } cases[] = {
      {"/usr/bin/tavrin", "Exec=/usr/bin/tavrin\n"},
      {"/opt/My App/tavrin", "Exec=\"/opt/My App/tavrin\"\n"},
      {"/opt/100%/tavrin", "Exec=/opt/100%%/tavrin\n"},
      {"/opt/$HOME/ta\"v", "Exec=\"/opt/\\\\$HOME/ta\\\\\"v\"\n"},
      {"/opt/a\\b", "Exec=\"/opt/a\\\\\\\\b\"\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.program);
    const std::string text = DesktopEntryText({"Tavrin", c.program, "/home/u/data"});
    EXPECT_NE(text.find(c.exec), std::string::npos) << text;
    // rfind at position 0 checks that the text starts with the fixed header lines.
    EXPECT_EQ(text.rfind("[Desktop Entry]\nType=Application\nName=Tavrin\n", 0), 0u);
  }
}

TEST(AutostartEntry, EnableMakesTheFolderAndDisableRemovesOnlyTheEntry) {
  TestTempDir dir;
  const std::string path = dir.File("cfg/autostart/Tavrin.desktop");
  ASSERT_TRUE(EnableAutostart(path, {"Tavrin", "/usr/bin/tavrin", dir.path()}));
  ASSERT_TRUE(fs::exists(path));
  // Exactly one file in the folder shows that the .tmp file was renamed and none was left behind.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.File("cfg/autostart")), fs::directory_iterator()), 1);
  // Runs the external desktop-file-validate tool, which must be on PATH.
  EXPECT_EQ(std::system(("desktop-file-validate '" + path + "'").c_str()), 0);
  EXPECT_TRUE(DisableAutostart(path));
  EXPECT_FALSE(fs::exists(path));
  EXPECT_TRUE(DisableAutostart(path));  // already gone
  // A regular file where a folder is needed makes the folder creation fail, so the open fails and
  // EnableAutostart returns false.
  WriteFileBytes(dir.File("file"), "x");
  EXPECT_FALSE(EnableAutostart(dir.File("file/autostart/Tavrin.desktop"), {"Tavrin", "/a", "/b"}));
}

}  // namespace
}  // namespace tavrin
