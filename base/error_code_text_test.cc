// Tests of ErrorCodeText.
#include "base/error_code_text.h"

#include <gtest/gtest.h>

namespace tavrin {
namespace {

// The fallback prints the code as unsigned, so -1 becomes 0xffffffff; 0 gives "No error" before
// the table is searched.
TEST(ErrorCodeText, Table) {
  static constexpr ErrorCodeLabel kTable[] = {{2, "DEV_NOT_FOUND"}, {-7, "negative"}};
  struct Case {
    int code;
    const char* text;
  } cases[] = {
      {0, "No error"}, {2, "DEV_NOT_FOUND"}, {-7, "negative"},
      {3, "0x00000003"}, {-1, "0xffffffff"}, {0x12345678, "0x12345678"},
  };
  for (const Case& c : cases) EXPECT_EQ(ErrorCodeText(c.code, kTable), c.text) << c.code;
  // With an empty table every nonzero code falls back to hex.
  EXPECT_EQ(ErrorCodeText(5, {}), "0x00000005");
}

}  // namespace
}  // namespace tavrin
