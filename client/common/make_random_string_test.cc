// Tests of MakeRandomString: length, alphabet, and fresh output every call.
#include "client/common/make_random_string.h"

#include <gtest/gtest.h>

#include <set>

namespace tavrin {
namespace {

TEST(MakeRandomStringTest, ThirtyThreeCharactersFromTheAlphabet) {
  std::set<char> seen;
  std::set<std::string> strings;
  for (int k = 0; k < 2000; ++k) {
    const std::string s = MakeRandomString();
    ASSERT_EQ(s.size(), 33u);
    for (char c : s) {
      ASSERT_TRUE((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'y')) << c;
      seen.insert(c);
    }
    strings.insert(s);
  }
  EXPECT_EQ(seen.size(), 61u);  // every allowed character turns up
  // Calls within the same second no longer repeat.
  EXPECT_EQ(strings.size(), 2000u);
}

}  // namespace
}  // namespace tavrin
