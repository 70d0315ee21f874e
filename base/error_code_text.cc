// Error code to text through a caller's table.
#include "base/error_code_text.h"

#include <cstdio>

namespace tavrin {

std::string ErrorCodeText(int code, std::span<const ErrorCodeLabel> table) {
  if (code == 0) return "No error";
  for (const ErrorCodeLabel& label : table) {
    if (label.code == code && label.text != nullptr) return label.text;
  }
  char buf[16];
  std::snprintf(buf, sizeof(buf), "0x%08x", static_cast<unsigned>(code));
  return buf;
}

}  // namespace tavrin
