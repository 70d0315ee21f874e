// Tests of the file server's path checks on a small folder tree with links
// that lead out of the root.
#include "sdk/net/http_file_path.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "base/log_test_support.h"

namespace tavrin {
namespace {

class HttpFilePathTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = dir_.File("root");
    std::filesystem::create_directories(root_ + "/sub");
    std::ofstream(root_ + "/a.txt") << "A";
    std::ofstream(root_ + "/sub/b.txt") << "B";
    std::ofstream(root_ + "/a..b.txt") << "AB";
    std::ofstream(dir_.File("secret")) << "S";
    std::filesystem::create_directories(dir_.File("rootish"));
    std::ofstream(dir_.File("rootish/x")) << "X";
    std::filesystem::create_symlink(dir_.File("secret"), root_ + "/out");
    std::filesystem::create_symlink(dir_.File(""), root_ + "/up");
    std::filesystem::create_symlink(root_ + "/a.txt", root_ + "/in");
    std::filesystem::create_symlink(dir_.File("rootish/x"), root_ + "/sibling");
    ::mkfifo((root_ + "/fifo").c_str(), 0600);
  }
  testing::TempDir dir_;
  std::string root_;
};

TEST_F(HttpFilePathTest, OnlyRegularFilesBelowTheRootOpen) {
  const std::pair<std::string, bool> cases[] = {
      {"/a.txt", true},
      {"/sub/b.txt", true},
      {"/./a.txt", true},
      {"/a..b.txt", true},
      {"/in", true},  // a link that stays inside
      {"/", false},
      {"/sub", false},
      {"/fifo", false},
      {"/missing", false},
      {"/../secret", false},
      {"/sub/../a.txt", false},
      {"/..", false},
      {"\\..\\secret", false},
      {"/sub\\..\\a.txt", false},
      {std::string("/a.txt\0x", 8), false},
      {"a.txt", false},
      {"", false},
      {"/out", false},        // a link to a file outside
      {"/up/secret", false},  // through a linked folder outside
      {"/sibling", false},    // a folder whose name only starts like the root's
  };
  for (const auto& [path, opens] : cases) {
    SCOPED_TRACE(path);
    std::string resolved;
    int fd = OpenServedFile(root_, path, &resolved);
    EXPECT_EQ(fd >= 0, opens);
    if (fd >= 0) {
      EXPECT_EQ(resolved.rfind(std::filesystem::canonical(root_).string() + "/", 0), 0u);
      ::close(fd);
    }
  }
}

TEST_F(HttpFilePathTest, ARootWithoutItsFolderServesNothing) {
  EXPECT_LT(OpenServedFile(dir_.File("none"), "/a.txt"), 0);
  EXPECT_LT(OpenServedFile("", "/a.txt"), 0);
}

}  // namespace
}  // namespace tavrin
