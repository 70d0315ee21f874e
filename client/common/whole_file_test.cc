// Files replaced whole: what a crash or another hand left under the
// replacement's own ".part" name, or a link planted under the final name,
// never receives the new bytes; the file under the final name is a plain
// file holding them, and no ".part" remains.
#include "client/common/whole_file.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "client/testing/test_temp_dir.h"

namespace tavrin {
namespace {

namespace fs = std::filesystem;

TEST(WholeFileTest, WhatLiesUnderTheNamesBeforehandNeverReceivesTheBytes) {
  const struct Case {
    const char* what;
    std::function<void(const std::string& path, const std::string& victim)> plant;
  } cases[] = {
      {"nothing there", [](const std::string&, const std::string&) {}},
      {"a part a crash left", [](const std::string& path, const std::string&) {
         WriteFileBytes(PartFileName(path), "cut by a crash");
       }},
      {"a link as the part", [](const std::string& path, const std::string& victim) {
         fs::create_symlink(victim, PartFileName(path));
       }},
      {"a hard link as the part", [](const std::string& path, const std::string& victim) {
         fs::create_hard_link(victim, PartFileName(path));
       }},
      {"a link under the final name", [](const std::string& path, const std::string& victim) {
         fs::create_symlink(victim, path);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TestTempDir dir;
    const std::string path = dir.File("picture.png");
    const std::string victim = dir.File("victim");
    WriteFileBytes(victim, "not ours");
    c.plant(path, victim);
    EXPECT_EQ(ReplaceFileWhole(path, std::string_view("new bytes")), 0);
    EXPECT_EQ(ReadFileBytes(victim), "not ours");
    EXPECT_FALSE(fs::is_symlink(fs::symlink_status(path)));
    EXPECT_EQ(ReadFileBytes(path), "new bytes");
    EXPECT_FALSE(fs::exists(fs::symlink_status(PartFileName(path))));
  }
}

}  // namespace
}  // namespace tavrin
