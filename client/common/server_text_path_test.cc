/*
 * Checks that CidPath yields one component or "" for refused cids, with and without a trailing
 * slash on the folder, and how SafeFileNamePart rewrites and cuts names.
 */
#include "client/common/server_text_path.h"

#include <gtest/gtest.h>

namespace tavrin {
namespace {

TEST(ServerTextPathTest, CidBecomesOneComponentOrNothing) {
  struct Row {
    std::string cid;
    std::string path;
  } rows[] = {
      {"100", "/pics/100.png"},
      {"a b.c", "/pics/a b.c.png"},
      {"..x", "/pics/..x.png"},
      {"", ""},
      {".", ""},
      {"..", ""},
      {"../x", ""},
      {"a/../..", ""},
      {"/etc", ""},
      {"a\\b", ""},
      {std::string("a\0b", 3), ""},
      {"a\nb", ""},
      {"a\x7f", ""},
  };
  for (const Row& row : rows) {
    // Each row runs twice, so a trailing "/" on the folder must never change the result.
    EXPECT_EQ(CidPath("/pics", row.cid, ".png"), row.path) << row.cid;
    EXPECT_EQ(CidPath("/pics/", row.cid, ".png"), row.path) << row.cid;
  }
  EXPECT_EQ(CidPath("", "100"), "");
}

TEST(ServerTextPathTest, NamesAreMadeSafeAndCutOnACharacterBoundary) {
  EXPECT_EQ(SafeFileNamePart("Front door"), "Front door");
  EXPECT_EQ(SafeFileNamePart("../../etc/passwd"), "_.._etc_passwd");
  EXPECT_EQ(SafeFileNamePart("a:b*c?d\"e<f>g|h\\i\tj"), "a_b_c_d_e_f_g_h_i_j");
  EXPECT_EQ(SafeFileNamePart("..."), "");
  // Each character takes three bytes; a limit of 4 lands inside the second, so the cut steps back
  // to 3.
  EXPECT_EQ(SafeFileNamePart("\xE9\x97\xA8\xE9\x93\x83", 4), "\xE9\x97\xA8");  // two CJK characters, room for one
}

}  // namespace
}  // namespace tavrin
