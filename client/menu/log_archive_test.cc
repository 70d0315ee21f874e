// Tests of packing a folder into a zip: a failure leaves no file behind.
#include "client/menu/log_archive.h"

#include <gtest/gtest.h>
#include <zip.h>

#include <filesystem>

#include "client/testing/test_temp_dir.h"

namespace tavrin {
namespace {

// The nested folder is skipped, so only log/a.txt is packed.
TEST(LogArchive, PacksTheFolderFilesAndFailsCleanly) {
  TestTempDir dir;
  std::filesystem::create_directories(dir.File("log/sub"));
  WriteFileBytes(dir.File("log/a.txt"), "alpha");
  WriteFileBytes(dir.File("log/sub/skipped.txt"), "nested");
  ASSERT_TRUE(ZipFolder(dir.File("log"), dir.File("out.zip")));
  int error = 0;
  zip_t* archive = zip_open(dir.File("out.zip").c_str(), ZIP_RDONLY, &error);
  ASSERT_NE(archive, nullptr);
  EXPECT_EQ(zip_get_num_entries(archive, 0), 1);
  EXPECT_GE(zip_name_locate(archive, "log/a.txt", 0), 0);
  zip_close(archive);

  // A missing folder fails at listing, and a zip path in a missing directory fails at create or
  // write.
  EXPECT_FALSE(ZipFolder(dir.File("missing"), dir.File("none.zip")));
  EXPECT_FALSE(ZipFolder(dir.File("log"), dir.File("no/such/dir/x.zip")));
  // The failed calls leave no zip file behind.
  EXPECT_FALSE(std::filesystem::exists(dir.File("none.zip")));
}

}  // namespace
}  // namespace tavrin
