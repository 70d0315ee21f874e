// The working folder of a conversion goes with it, whatever it holds, and
// only the finished file is left, under its final name.
#include "client/download/conversion_output.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "base/log_test_support.h"

namespace tavrin {
namespace {

namespace fs = std::filesystem;

size_t Entries(const std::string& dir) {
  size_t n = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir)) ++n;
  return n;
}

TEST(ConversionOutputTest, OnlyTheFinishedFileIsLeft) {
  struct Case {
    const char* what;
    bool finish;      // the file is moved to its final name
    bool extraFile;   // something else was left in the working folder
    bool extraDir;    // a folder with a file in it, too
  };
  const Case cases[] = {
      {"finished, the folder empty", true, false, false},
      {"finished, a file left beside it", true, true, false},
      {"stopped before the end", false, true, false},
      {"stopped, with a folder inside", false, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testing::TempDir dir;
    const std::string out = dir.File("out");
    {
      ConversionOutput output;
      ASSERT_TRUE(output.Prepare(out + "/"));
      ASSERT_TRUE(fs::is_directory(output.workDir()));
      std::ofstream(output.workDir() + "/a.avi") << "pictures";
      if (c.extraFile) std::ofstream(output.workDir() + "/left.tmp") << "x";
      if (c.extraDir) {
        fs::create_directory(output.workDir() + "/inner");
        std::ofstream(output.workDir() + "/inner/f") << "y";
      }
      if (c.finish) {
        ASSERT_TRUE(output.Finish("a.avi"));
        EXPECT_EQ(out + "/a.avi", output.finalPath());
      }
    }
    EXPECT_EQ(c.finish ? 1u : 0u, Entries(out));
    EXPECT_EQ(c.finish, fs::exists(out + "/a.avi"));
  }
}

}  // namespace
}  // namespace tavrin
