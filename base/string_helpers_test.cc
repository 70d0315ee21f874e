// Tests of the text replacement, number and bounded printing helpers.
#include "base/string_helpers.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>

namespace tavrin {
namespace {

// Each case starts from a fresh copy in s, so both the changed string and the returned copy are
// checked. Trace of the second case: "aa" finds "a" at 0 and becomes "aaa" with the search
// resuming at 2, then finds "a" at 2 and becomes "aaaa" with the search at 4, and stops.
TEST(ReplaceAll, ChangesInPlaceAndReturnsTheResult) {
  struct Case {
    const char* text;
    const char* from;
    const char* to;
    const char* result;
  } cases[] = {
      {"a/b/c", "/", "\\", "a\\b\\c"},
      {"aa", "a", "aa", "aaaa"},          // inserted text is not searched again
      {"aaa", "aa", "b", "ba"},           // left to right, no overlap
      {"xabcxabc", "abc", "", "xx"},
      {"", "a", "b", ""},
      {"abc", "", "x", "abc"},            // empty pattern: no change, no endless loop
      {"abc", nullptr, "x", "abc"},
      {"abc", "b", nullptr, "ac"},
      {"C:\\pics\\a", "\\", "/", "C:/pics/a"},
  };
  // Streaming c.text into each expectation names the failing case in the test output.
  for (const Case& c : cases) {
    std::string s = c.text;
    const std::string returned = ReplaceAll(s, c.from, c.to);
    EXPECT_EQ(s, c.result) << c.text;
    EXPECT_EQ(returned, c.result) << c.text;
  }
}

// The cases cover a negative value, zero, a large value and both int64_t extremes.
TEST(NumberText, Decimal) {
  struct Case {
    int64_t value;
    const char* text;
  } cases[] = {
      {-1, "-1"}, {0, "0"}, {1457132889000000LL, "1457132889000000"},
      {INT64_MAX, "9223372036854775807"}, {INT64_MIN, "-9223372036854775808"},
  };
  // The expected wide text is made by widening each narrow character, which is valid because
  // digits and '-' are plain ASCII.
  for (const Case& c : cases) {
    EXPECT_EQ(Int64ToString(c.value), c.text);
    const std::string narrow = c.text;
    EXPECT_EQ(Int64ToWString(c.value), std::wstring(narrow.begin(), narrow.end()));
  }
  EXPECT_EQ(IntToString(-1), "-1");
  EXPECT_EQ(IntToString(0), "0");
  // INT_MIN is the one int whose negation overflows, so it checks the minus sign on the lowest
  // value.
  EXPECT_EQ(IntToString(INT_MIN), "-2147483648");
}

// Text longer than the buffer is cut and terminated, and nothing is written
// behind the 260 characters.
TEST(BoundedPrint, StaysInsideTheBuffer) {
  // The buffer has 16 extra slots and is filled with '#', so any write past kPrintBufferSize shows
  // up as a changed sentinel.
  char out[kPrintBufferSize + 16];
  std::memset(out, '#', sizeof(out));
  EXPECT_EQ(SPrintf260(out, "%s-%d", "cam", 7), 5);
  EXPECT_STREQ(out, "cam-7");

  std::memset(out, '#', sizeof(out));
  const std::string longText(300, 'x');
  // The result is the full 300-character length, while the text kept is kPrintBufferSize - 1 = 259
  // characters plus the terminator.
  EXPECT_EQ(SPrintf260(out, "%s", longText.c_str()), 300);
  EXPECT_EQ(std::strlen(out), 259u);
  // Indices 260 to 275 must still hold '#'.
  for (size_t i = kPrintBufferSize; i < sizeof(out); ++i) EXPECT_EQ(out[i], '#');

  // The same two checks repeat for the wide variant, with the 16 trailing wide characters as
  // sentinels.
  wchar_t wout[kPrintBufferSize + 16];
  std::wmemset(wout, L'#', kPrintBufferSize + 16);
  EXPECT_EQ(SWPrintf260(wout, L"%ls-%d", L"cam", 7), 5);
  EXPECT_EQ(std::wstring(wout), L"cam-7");

  std::wmemset(wout, L'#', kPrintBufferSize + 16);
  const std::wstring wlong(300, L'y');
  EXPECT_EQ(SWPrintf260(wout, L"%ls", wlong.c_str()), 300);
  EXPECT_EQ(std::wcslen(wout), 259u);
  for (int i = kPrintBufferSize; i < kPrintBufferSize + 16; ++i) EXPECT_EQ(wout[i], L'#');
}

}  // namespace
}  // namespace tavrin
