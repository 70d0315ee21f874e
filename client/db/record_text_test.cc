// Texts copied into the record images are cut to the field size without
// splitting a UTF-8 sequence, and the rest of the field is zero.
#include "client/db/record_text.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace tavrin {
namespace {

struct CutCase {
  const char* name;
  std::string text;
  size_t max;
  std::string expected;
};

const CutCase kCutCases[] = {
    {"FitsWhole", "abc", 3, "abc"},
    {"AsciiCut", "abcdef", 4, "abcd"},
    {"TwoByteKeptWhenItEndsAtTheLimit", "a\xC3\xA9", 3, "a\xC3\xA9"},
    {"TwoByteDroppedWhenSplit", "ab\xC3\xA9", 3, "ab"},
    {"ThreeByteDroppedWhenSplitAfterOne", "a\xE4\xB8\xAD", 2, "a"},
    {"ThreeByteDroppedWhenSplitAfterTwo", "a\xE4\xB8\xAD", 3, "a"},
    {"FourByteDroppedWhenSplitAfterThree", "\xF0\x9F\x94\x94z", 3, ""},
    {"FourByteKept", "\xF0\x9F\x94\x94z", 4, "\xF0\x9F\x94\x94"},
    {"RunOfContinuationBytesIsNotUtf8", std::string(8, '\x80'), 5, std::string(5, '\x80')},
};

class CutUtf8Test : public ::testing::TestWithParam<CutCase> {};

TEST_P(CutUtf8Test, CutsOnACharacterBoundary) {
  const CutCase& c = GetParam();
  EXPECT_EQ(CutUtf8(c.text, c.max), c.expected);
}

INSTANTIATE_TEST_SUITE_P(RecordText, CutUtf8Test, ::testing::ValuesIn(kCutCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(RecordText, CopyCutsToTheFieldAndZeroFillsTheRest) {
  char field[8];
  std::memset(field, 'x', sizeof field);
  CopyRecordText(field, "123456\xC3\xA9");  // 8 bytes: the two-byte letter does not fit in 7
  EXPECT_EQ(RecordText(field), "123456");
  EXPECT_EQ(field[6], '\0');
  EXPECT_EQ(field[7], '\0');

  CopyRecordText(field, std::string_view("ab\0cd", 5));  // stops at a zero byte
  EXPECT_EQ(RecordText(field), "ab");
}

TEST(RecordText, FullFieldWithoutTerminatorReadsToTheEndOnly) {
  char field[4] = {'a', 'b', 'c', 'd'};
  EXPECT_EQ(RecordText(field), "abcd");
}

}  // namespace
}  // namespace tavrin
