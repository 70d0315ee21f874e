// Tests of control-character escaping and secret redaction.
#include "base/log_text.h"

#include <gtest/gtest.h>

namespace tavrin {
namespace {

TEST(EscapeControlChars, Table) {
  struct Case {
    std::string in;
    std::string out;
  } cases[] = {
      {"plain text", "plain text"},
      {"a\nb", "a\\nb"},
      {"a\r\nb\t", "a\\r\\nb\\t"},
      {std::string("x\0y", 3), "x\\x00y"},
      {"\x1b[31mred", "\\x1b[31mred"},
      {"del\x7f", "del\\x7f"},
      {"C:\\dir\\f", "C:\\dir\\f"},               // backslashes pass unchanged
      {"\xe4\xb8\xad\xe6\x96\x87", "\xe4\xb8\xad\xe6\x96\x87"},  // UTF-8 text too
      {"", ""},
  };
  // The expected text is streamed so a failure shows which case it was.
  for (const Case& c : cases) EXPECT_EQ(EscapeControlChars(c.in), c.out) << c.out;
}

TEST(Redacted, HidesAnyNonEmptyValue) {
  EXPECT_EQ(Redacted("hunter2"), kRedactedText);
  EXPECT_EQ(Redacted("e10adc3949ba59abbe56e057f20f883e"), kRedactedText);
  EXPECT_EQ(Redacted(""), "");
}

// Every case uses the default name list.
TEST(RedactFields, Table) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"user=bob&pass=x1", "user=bob&pass=***"},
      {"pass=x1&user=bob", "pass=***&user=bob"},
      {R"({"password": "a\"b", "n":1})", R"({"password": "***", "n":1})"},
      {R"({"Password":"abc"})", R"({"Password":"***"})"},
      {"session_id: 9f2c extra", "session_id: *** extra"},
      {"act=feedback&sessid=ab12&content=%61", "act=feedback&sessid=***&content=%61"},
      {"SessionId=ABC;x=1", "SessionId=***;x=1"},
      {"wifikey = secret next", "wifikey = *** next"},
      {"bypass=1 passport=2 pass_through=3", "bypass=1 passport=2 pass_through=3"},
      {"pass=&user=bob", "pass=&user=bob"},       // empty value stays empty
      {"pass= user=bob", "pass= ***"},            // ambiguous: hide too much, not too little
      {"pass is not a field", "pass is not a field"},
      {"pwd:", "pwd:"},
      {R"("pass":"unterminated)", R"("pass":"***)"},
      {"a,pass=1,b,pwd=2", "a,pass=***,b,pwd=***"},
      {"", ""},
  };
  // Traced: in "pass= user=bob" the blank after '=' is skipped, so the value starts at "user" and
  // runs to the end, hiding the second field as well. "pwd:" has an empty value at the end.
  // "a,pass=1,b,pwd=2" ends each value at a comma.
  for (const Case& c : cases) EXPECT_EQ(RedactFields(c.in), c.out) << c.in;
}

TEST(RedactFields, OwnNameList) {
  // A list given in place replaces the defaults, so "pass" is no longer matched.
  EXPECT_EQ(RedactFields("ssid=home&key=abc", {"key"}), "ssid=home&key=***");
  EXPECT_EQ(RedactFields("pass=abc", {"key"}), "pass=abc");
}

}  // namespace
}  // namespace tavrin
