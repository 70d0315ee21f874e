// Names for numeric error codes in log lines.
#pragma once

#include <span>
#include <string>

namespace tavrin {

struct ErrorCodeLabel {
  int code;
  const char* text;
};

// "No error" for 0; the table's text for a code it lists; otherwise the code
// as "0x%08x".
std::string ErrorCodeText(int code, std::span<const ErrorCodeLabel> table);

}  // namespace tavrin
